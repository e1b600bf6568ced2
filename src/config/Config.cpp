/*
 * Defines the global PTT line-reading hook and the expander-present flag that Channel::PTTEvent
 * reads.
 */
#include "Config.hpp"

std::function<int(std::uint8_t)> ReadLineHandler;
bool expanderPresent = false;
