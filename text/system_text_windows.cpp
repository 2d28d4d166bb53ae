#include "text/codepage.hpp"

namespace tav {

std::string ToSystemText(std::string_view cp1252) {
    return std::string(cp1252);
}
std::string FromSystemText(std::string_view system) {
    return std::string(system);
}

}  // namespace tav
