// The value functions of "set NAME=<function> ...": "ipoctet <ip> <n>" (the
// n-th field of a dotted address) and "substring <s> <start> [<len>]". Any
// other value, or a function whose tokens do not fit, comes back unchanged.
#pragma once

#include <string>

struct StringFunctionError {
    std::u16string message; // empty when none
    std::u16string command; // the function that reports it
};

std::u16string EvalStringFunction(const std::u16string& value, StringFunctionError* error);
