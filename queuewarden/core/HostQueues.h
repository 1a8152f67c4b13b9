#pragma once

#include "queuewarden/core/ServerQueues.h"

#include <memory>

// The server's queue pair over the shared host-access layer.
std::shared_ptr<ServerQueues> makeHostQueues();
