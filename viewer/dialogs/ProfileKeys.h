// Numbered keys of a profile section ("<prefix><n>", n from 1 to a count
// read from the file). The keys are looked up among those the section holds,
// so a damaged count costs nothing.
#pragma once

#include <map>
#include <string>

// n -> the key's name as written in the file, for every key "<prefix><n>"
// (prefix without regard to case, n written without leading zeros) with
// 1 <= n <= count; the first of two equal keys counts.
std::map<long, std::string> NumberedProfileKeys(const std::string& path, const std::string& section,
                                                const std::string& prefix, long count);
