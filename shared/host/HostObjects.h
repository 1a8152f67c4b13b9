#pragma once

// The host-access layer: the IBM i Access automation objects the programs use, over ODBC with the host's
// SQL services. See each header.
#include "host/Converters.h"
#include "host/DataQueue.h"
#include "host/HostNames.h"
#include "host/HostSystem.h"
#include "host/Program.h"
#include "host/Structure.h"
#include "host/SystemNames.h"
