#pragma once

// The one exception type of the service's own failures, which every layer
// raises and catches; its subclasses only name failures a caller tells apart.

#include <stdexcept>
#include <string>

namespace tav {

// A failure of the service. The message is a Windows-1252 text, as every
// internal text is; layers above add their own prefix and raise again.
class Error : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

}  // namespace tav
