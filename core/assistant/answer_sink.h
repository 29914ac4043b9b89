// Where an answer written in pieces goes.
#pragma once

#include <functional>
#include <string_view>

namespace assistant {

// Each call hands on the next piece of an answer's text, in order.
using Sink = std::function<void(std::string_view piece)>;

}  // namespace assistant
