#pragma once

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
