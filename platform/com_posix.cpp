#include "platform/com.hpp"

namespace tav {

void IniciaCom() {}
void FinalizaCom() {}

}  // namespace tav
