// The Windows platform as an object of its own: the program opens one with openPlatform(); the
// tests make as many as they need, each over the standard handles in force when it is made.
#pragma once

#include <memory>

#include "console/platform.h"

namespace basedrill::windows {

std::unique_ptr<Platform> makeWindowsPlatform();

}  // namespace basedrill::windows
