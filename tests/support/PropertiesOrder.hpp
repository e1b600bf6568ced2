#pragma once
// The order of the names in a PropertiesChanged signal. The generated
// handler hands the changed properties over as a std::map, which sorts them;
// this reads them again from the message in the order they were sent.

#include <sdbus-c++/sdbus-c++.h>
#include <string>
#include <vector>

namespace zr::test {

// Call from within a PropertiesChanged handler of `proxy`: the changed
// properties' names of the signal being handled, in message order.
std::vector<std::string> changedNamesInOrder(const sdbus::IProxy& proxy);

}  // namespace zr::test
