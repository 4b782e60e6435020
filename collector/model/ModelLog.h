// Log codes of the configuration model's own lines.
#pragma once

#include <cstdint>

constexpr uint32_t MODEL_LOG_CODE_TREE_FILE = 0x70000;
constexpr uint32_t MODEL_LOG_CODE_USER_LIST = 0x70001;
constexpr uint32_t MODEL_LOG_CODE_LOADED = 0x70002;
