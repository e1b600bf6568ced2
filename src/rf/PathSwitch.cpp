/*
 * Selects a coupler port by writing its name to the switch file, then returns the text read back,
 * which is empty when the file cannot be read.
 */
#include "rf/PathSwitch.hpp"

#include "Paths.hpp"
#include "rf/SysfsFile.hpp"

std::string PathSwitch::SelectForward() {
    WriteSwitchChannel("fwd");
    return ReadSwitchChannel();
}

std::string PathSwitch::SelectReflected() {
    WriteSwitchChannel("rfl");
    return ReadSwitchChannel();
}

std::string PathSwitch::ReadSwitchChannel() {
    return read_value_file(zr::paths::kChannelSwitch);
}

void PathSwitch::WriteSwitchChannel(const std::string& position) {
    write_text_file(zr::paths::kChannelSwitch, position);
}
