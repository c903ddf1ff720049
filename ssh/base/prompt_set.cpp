#include "ssh/base/prompt_set.h"

#include "ssh/base/memory.h"
#include "ssh/base/text.h"

#include <cstdlib>

prompt_set* prompt_set_new(void* frontend) {
    auto* set = static_cast<prompt_set*>(checked_calloc(1, sizeof(prompt_set)));
    set->to_server = 1;
    set->frontend = frontend;
    return set;
}

void prompt_set_add(prompt_set* set, const char* prompt, int echo) {
    set->prompts = static_cast<prompt_item*>(
        checked_realloc(set->prompts, set->n_prompts + 1, sizeof(prompt_item)));
    prompt_item& item = set->prompts[set->n_prompts++];
    item.prompt = text_dup(prompt ? prompt : "");
    item.echo = echo;
    item.result = static_cast<char*>(checked_calloc(kPromptResultSize, 1));
    item.result_size = kPromptResultSize;
}

void prompt_set_free(prompt_set* set) {
    if (!set) return;
    for (size_t i = 0; i < set->n_prompts; ++i) {
        smemclr(set->prompts[i].result, set->prompts[i].result_size);
        std::free(set->prompts[i].result);
        std::free(set->prompts[i].prompt);
    }
    std::free(set->prompts);
    std::free(set->name);
    std::free(set->instruction);
    std::free(set);
}
