/*
 * Writes a message to stderr as one prefixed line, assembled first so that a single fwrite carries
 * it.
 */
#include "main/correction/corvex_log.h"

#include <cstdio>
#include <string>

namespace corvex {

void corvexLog(std::string_view message) {
    std::string line = "[corvex] ";
    line.append(message);
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stderr);
}

} // namespace corvex
