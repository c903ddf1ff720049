// A 2-3-4 tree in which every node knows how many elements lie below each
// child: sorted collections with positional access. Elements belong to the
// tree's user; the tree never frees them.
#pragma once

using ctree_cmp = int (*)(void* a, void* b);

struct ctree_node {
    ctree_node* parent;
    ctree_node* kids[4];
    int counts[4];
    void* elems[3];
    int nelems; // how many of elems are held, from the first
};

struct counted_tree {
    ctree_node* root;
    ctree_cmp cmp; // none for trees used only by position
};

counted_tree* ctree_new(ctree_cmp cmp);
void ctree_free(counted_tree* t);
// Position -1: sorted insert; an equal element already present is returned
// instead and nothing is inserted. Else insert at that position.
void* ctree_add(counted_tree* t, void* element, int position);
void* ctree_at(counted_tree* t, int position);
int ctree_count(counted_tree* t);
// cmp none uses the tree's own; position may be none.
void* ctree_find(counted_tree* t, void* key, ctree_cmp cmp, int* position);
void* ctree_delete_at(counted_tree* t, int position);
void ctree_delete(counted_tree* t, void* element);
