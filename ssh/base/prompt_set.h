// A set of prompts for the user (passwords, keyboard-interactive questions).
#pragma once

#include <cstddef>

constexpr size_t kPromptResultSize = 100;

struct prompt_item {
    char* prompt;
    int echo;
    char* result;       // kPromptResultSize bytes, zeroed before it is freed
    size_t result_size; // kPromptResultSize
};

struct prompt_set {
    int to_server;
    char* name;
    int name_reqd;
    char* instruction;
    int instr_reqd;
    size_t n_prompts;
    prompt_item* prompts;
    void* frontend;
};

prompt_set* prompt_set_new(void* frontend);
void prompt_set_add(prompt_set* set, const char* prompt, int echo);
void prompt_set_free(prompt_set* set);
