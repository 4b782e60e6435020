/*
 * Collects a section's numbered keys by walking the keys it holds and parsing what follows the
 * prefix, so the work depends on the section's size and not on count.
 */
#include "viewer/dialogs/ProfileKeys.h"

#include <strings.h>

#include "platform/Ini.h"

std::map<long, std::string> NumberedProfileKeys(const std::string& path, const std::string& section,
                                                const std::string& prefix, long count) {
    std::map<long, std::string> keys;
    for (const std::string& key : plat::GetProfileKeys(path, section)) {
        if (key.size() <= prefix.size() || strncasecmp(key.c_str(), prefix.c_str(), prefix.size()) != 0) continue;
        const std::string digits = key.substr(prefix.size());
        // A first digit of 1 to 9 rules out "0" and "01". Ten digits reach at most 9999999999,
        // which fits a 64-bit long.
        if (digits[0] < '1' || digits[0] > '9' || digits.size() > 10) continue;
        long n = 0;
        bool number = true;
        for (char c : digits) {
            if (c < '0' || c > '9') {
                number = false;
                break;
            }
            n = n * 10 + (c - '0');
        }
        // emplace does not replace an existing entry, so the first key stays.
        if (number && n <= count) keys.emplace(n, key);
    }
    return keys;
}
