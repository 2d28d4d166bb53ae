/*
 * Gives each HTTP verb its name as sent to the gateway.
 */
#include "gateway/endpoints.hpp"

namespace tav {

std::string_view NomeVerbo(THttpVerb verbo) {
    switch (verbo) {
        case THttpVerb::GET:
            return "GET";
        case THttpVerb::POST:
            return "POST";
        case THttpVerb::PUT:
            return "PUT";
        case THttpVerb::DELETE:
            return "DELETE";
    }
    // A value outside the four members falls through to POST.
    return "POST";
}

}  // namespace tav
