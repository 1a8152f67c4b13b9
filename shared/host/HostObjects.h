#pragma once

// The host-access layer: the IBM i Access automation objects the programs use, over ODBC with the host's
// SQL services. See each header.
#include "shared/host/Converters.h"
#include "shared/host/DataQueue.h"
#include "shared/host/HostNames.h"
#include "shared/host/HostSystem.h"
#include "shared/host/Program.h"
#include "shared/host/Structure.h"
#include "shared/host/SystemNames.h"
