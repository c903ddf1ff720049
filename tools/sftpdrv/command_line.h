// The sftp driver's reading of a command line and its help from the
// client's command table.
#pragma once

#include <string>
#include <vector>

// Splits a line into words. Blanks and tabs separate words; a double quote
// starts or ends a quoted stretch inside which blanks belong to the word,
// and "" inside it stands for one double quote. Quotes may stand anywhere
// in a word: ab" c"d is the word "ab cd", and "" alone is an empty word.
// False, with the words up to there, when a quote is left open.
bool sftpdrv_split_words(const std::string& line, std::vector<std::string>* words);

// "help" with its arguments: the listed commands with their short help, or
// the long help of each command named (an alias names its command).
// 1 when every name was known, else 0.
int sftpdrv_help(const std::vector<std::string>& words);
