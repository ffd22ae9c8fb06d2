#pragma once
// How the upgrade script is cut into lines: what the interpreter runs and what the archive check
// looks at are read by this one function.
#include <cstddef>
#include <string>

struct tagScriptLine
{
    int number = 0;        // 1-based line of the file ("\r\n" counts once)
    bool isEntry = false;  // "key = value" (after the ";" comment is cut off)
    std::string key;       // lower case, trimmed
    std::string value;     // trimmed
};

// Reads the line at pos and moves pos past its end ("\r", "\n" and zero bytes end lines). False for
// an empty line (nothing between two line ends), which the interpreter does not count as a line of
// the script. number counts lines across calls: start it at 0.
bool ReadScriptLine(const std::string& script, size_t& pos, int& number, tagScriptLine& out);

// One blank-separated word off the front of a command's arguments: leading blanks go, the word ends
// at the next blank, and the word and that blank are removed from text.
std::string TakeScriptWord(std::string& text);
