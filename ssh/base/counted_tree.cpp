#include "ssh/base/counted_tree.h"

#include "ssh/base/memory.h"

#include <cstdlib>

namespace {

// A node's elements fill its slots from the first; it keeps their number,
// so that a walk reads it instead of testing the slots.
int elem_count(const ctree_node* n) {
    return n->nelems;
}

int subtree_count(const ctree_node* n) {
    if (!n) return 0;
    return n->counts[0] + n->counts[1] + n->counts[2] + n->counts[3] + elem_count(n);
}

void recount(ctree_node* n) {
    for (int i = 0; i < 4; ++i)
        n->counts[i] = subtree_count(n->kids[i]);
}

int kid_index(const ctree_node* parent, const ctree_node* kid) {
    int j = 0;
    while (parent->kids[j] != kid)
        ++j;
    return j;
}

// n's own counts from its kids; every node above it holds `change` more
// elements than before below the child on n's side. An insert or a delete
// moves elements only within the node it reshapes, so the nodes above gain
// or lose one each, and a walk up adds it instead of counting their kids.
void recount_up(ctree_node* n, int change) {
    if (n->kids[0]) recount(n); // a leaf's counts stay nought
    for (; n->parent; n = n->parent)
        n->parent->counts[kid_index(n->parent, n)] += change;
}

void adopt(ctree_node* parent, ctree_node* kid) {
    if (kid) kid->parent = parent;
}

ctree_node* new_node() {
    return static_cast<ctree_node*>(checked_calloc(1, sizeof(ctree_node)));
}

// Puts e at element index i of n, with left and right in place of kids[i];
// splits a node that overflows and carries its middle element up.
void insert_into(counted_tree* t, ctree_node* n, int i, void* e, ctree_node* left,
                 ctree_node* right) {
    int ne = elem_count(n);
    if (ne < 3 && !n->kids[0]) {
        // A leaf with room (left and right are none there): the elements
        // from i move up one, and the counts below are all nought.
        for (int k = ne; k > i; --k)
            n->elems[k] = n->elems[k - 1];
        n->elems[i] = e;
        n->nelems = ne + 1;
        recount_up(n, 1);
        return;
    }
    void* es[4];
    ctree_node* ks[5];
    for (int k = 0, s = 0; k <= ne; ++k) {
        if (k == i) {
            es[k] = e;
        } else {
            es[k] = n->elems[s++];
        }
    }
    for (int k = 0, s = 0; k <= ne + 1; ++k) {
        if (k == i) {
            ks[k] = left;
            ++s;
        } else if (k == i + 1) {
            ks[k] = right;
        } else {
            ks[k] = n->kids[s++];
        }
    }
    if (ne < 3) {
        for (int k = 0; k <= ne; ++k)
            n->elems[k] = es[k];
        n->nelems = ne + 1;
        for (int k = 0; k <= ne + 1; ++k) {
            n->kids[k] = ks[k];
            adopt(n, ks[k]);
        }
        recount_up(n, 1);
        return;
    }
    ctree_node* m = new_node();
    n->elems[0] = es[0];
    n->elems[1] = es[1];
    n->elems[2] = nullptr;
    n->nelems = 2;
    n->kids[0] = ks[0];
    n->kids[1] = ks[1];
    n->kids[2] = ks[2];
    n->kids[3] = nullptr;
    m->elems[0] = es[3];
    m->nelems = 1;
    m->kids[0] = ks[3];
    m->kids[1] = ks[4];
    for (int k = 0; k < 3; ++k)
        adopt(n, n->kids[k]);
    adopt(m, m->kids[0]);
    adopt(m, m->kids[1]);
    recount(n);
    recount(m);
    if (!n->parent) {
        ctree_node* r = new_node();
        r->elems[0] = es[2];
        r->nelems = 1;
        r->kids[0] = n;
        r->kids[1] = m;
        n->parent = m->parent = r;
        recount(r);
        t->root = r;
        return;
    }
    m->parent = n->parent;
    insert_into(t, n->parent, kid_index(n->parent, n), es[2], n, m);
}

void insert_at(counted_tree* t, void* e, int pos) {
    if (!t->root) {
        t->root = new_node();
        t->root->elems[0] = e;
        t->root->nelems = 1;
        return;
    }
    ctree_node* n = t->root;
    for (;;) {
        int ne = elem_count(n);
        int i = 0;
        for (; i < ne; ++i) {
            if (pos <= n->counts[i]) break;
            pos -= n->counts[i] + 1;
        }
        if (!n->kids[i]) {
            insert_into(t, n, i, e, nullptr, nullptr);
            return;
        }
        n = n->kids[i];
    }
}

// Mends a node left without elements by borrowing from or merging with a sibling.
void fix_empty(counted_tree* t, ctree_node* n) {
    if (elem_count(n) > 0) {
        recount_up(n, -1);
        return;
    }
    ctree_node* p = n->parent;
    if (!p) {
        t->root = n->kids[0];
        if (t->root) t->root->parent = nullptr;
        std::free(n);
        return;
    }
    int j = kid_index(p, n);
    int pe = elem_count(p);
    ctree_node* ls = j > 0 ? p->kids[j - 1] : nullptr;
    ctree_node* rs = j < pe ? p->kids[j + 1] : nullptr;
    if (ls && elem_count(ls) >= 2) {
        int se = elem_count(ls);
        n->kids[1] = n->kids[0];
        n->kids[0] = ls->kids[se];
        adopt(n, n->kids[0]);
        n->elems[0] = p->elems[j - 1];
        n->nelems = 1;
        p->elems[j - 1] = ls->elems[se - 1];
        ls->elems[se - 1] = nullptr;
        ls->nelems = se - 1;
        ls->kids[se] = nullptr;
        recount(ls);
        recount(n);
        recount_up(p, -1);
        return;
    }
    if (rs && elem_count(rs) >= 2) {
        int se = elem_count(rs);
        n->elems[0] = p->elems[j];
        n->nelems = 1;
        n->kids[1] = rs->kids[0];
        adopt(n, n->kids[1]);
        p->elems[j] = rs->elems[0];
        for (int k = 0; k < se - 1; ++k)
            rs->elems[k] = rs->elems[k + 1];
        rs->elems[se - 1] = nullptr;
        rs->nelems = se - 1;
        for (int k = 0; k < se; ++k)
            rs->kids[k] = rs->kids[k + 1];
        rs->kids[se] = nullptr;
        recount(rs);
        recount(n);
        recount_up(p, -1);
        return;
    }
    // Both neighbours hold one element: merge with one and the separator.
    int sep;
    ctree_node* s;
    if (ls) {
        s = ls;
        sep = j - 1;
        s->elems[1] = p->elems[sep];
        s->kids[2] = n->kids[0];
        adopt(s, s->kids[2]);
    } else {
        s = rs;
        sep = j;
        s->elems[1] = s->elems[0];
        s->elems[0] = p->elems[sep];
        s->kids[2] = s->kids[1];
        s->kids[1] = s->kids[0];
        s->kids[0] = n->kids[0];
        adopt(s, s->kids[0]);
    }
    s->nelems = 2;
    for (int k = sep; k < pe - 1; ++k)
        p->elems[k] = p->elems[k + 1];
    p->elems[pe - 1] = nullptr;
    p->nelems = pe - 1;
    for (int k = j; k < pe; ++k)
        p->kids[k] = p->kids[k + 1];
    p->kids[pe] = nullptr;
    std::free(n);
    recount(s);
    fix_empty(t, p);
}

void free_nodes(ctree_node* n) {
    if (!n) return;
    for (ctree_node* k : n->kids)
        free_nodes(k);
    std::free(n);
}

// Walks down by comparisons; returns the equal element or none, and the
// element's position or the position it would take.
void* search(counted_tree* t, void* key, ctree_cmp cmp, int* position) {
    int base = 0;
    ctree_node* n = t->root;
    while (n) {
        int ne = elem_count(n);
        int i = 0;
        for (; i < ne; ++i) {
            int c = cmp(key, n->elems[i]);
            if (c < 0) break;
            if (c == 0) {
                *position = base + n->counts[i];
                return n->elems[i];
            }
            base += n->counts[i] + 1;
        }
        n = n->kids[i];
    }
    *position = base;
    return nullptr;
}

} // namespace

counted_tree* ctree_new(ctree_cmp cmp) {
    auto* t = static_cast<counted_tree*>(checked_calloc(1, sizeof(counted_tree)));
    t->cmp = cmp;
    return t;
}

void ctree_free(counted_tree* t) {
    if (!t) return;
    free_nodes(t->root);
    std::free(t);
}

int ctree_count(counted_tree* t) {
    return subtree_count(t->root);
}

void* ctree_add(counted_tree* t, void* element, int position) {
    if (position < 0) {
        int pos;
        if (void* present = search(t, element, t->cmp, &pos)) return present;
        insert_at(t, element, pos);
        return element;
    }
    if (position > ctree_count(t)) return nullptr;
    insert_at(t, element, position);
    return element;
}

void* ctree_at(counted_tree* t, int position) {
    if (position < 0) return nullptr;
    ctree_node* n = t->root;
    while (n) {
        int ne = elem_count(n);
        int i = 0;
        for (; i < ne; ++i) {
            if (position < n->counts[i]) break;
            position -= n->counts[i];
            if (position == 0) return n->elems[i];
            --position;
        }
        if (i == ne && position >= n->counts[ne]) return nullptr;
        n = n->kids[i];
    }
    return nullptr;
}

void* ctree_find(counted_tree* t, void* key, ctree_cmp cmp, int* position) {
    int pos;
    void* found = search(t, key, cmp ? cmp : t->cmp, &pos);
    if (found && position) *position = pos;
    return found;
}

void* ctree_delete_at(counted_tree* t, int position) {
    if (position < 0 || position >= ctree_count(t)) return nullptr;
    ctree_node* n = t->root;
    int i = 0;
    for (;;) {
        int ne = elem_count(n);
        bool hit = false;
        for (i = 0; i < ne; ++i) {
            if (position < n->counts[i]) break;
            position -= n->counts[i];
            if (position == 0) {
                hit = true;
                break;
            }
            --position;
        }
        if (hit) break;
        n = n->kids[i];
    }
    void* result = n->elems[i];
    if (n->kids[0]) {
        // Internal: the predecessor (rightmost of the left subtree) takes its place.
        ctree_node* leaf = n->kids[i];
        while (leaf->kids[0])
            leaf = leaf->kids[elem_count(leaf)];
        int le = elem_count(leaf);
        n->elems[i] = leaf->elems[le - 1];
        leaf->elems[le - 1] = nullptr;
        leaf->nelems = le - 1;
        fix_empty(t, leaf);
    } else {
        int ne = elem_count(n);
        for (int k = i; k < ne - 1; ++k)
            n->elems[k] = n->elems[k + 1];
        n->elems[ne - 1] = nullptr;
        n->nelems = ne - 1;
        fix_empty(t, n);
    }
    return result;
}

void ctree_delete(counted_tree* t, void* element) {
    if (t->cmp) {
        int pos;
        if (ctree_find(t, element, t->cmp, &pos)) ctree_delete_at(t, pos);
        return;
    }
    int count = ctree_count(t);
    for (int pos = 0; pos < count; ++pos) {
        if (ctree_at(t, pos) == element) {
            ctree_delete_at(t, pos);
            return;
        }
    }
}
