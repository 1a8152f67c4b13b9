#pragma once

// The host-access layer: the IBM i Access automation objects the programs use, over ODBC with the host's
// SQL services. See each header.
#include "AS400System.h"
#include "Converters.h"
#include "DataQueue.h"
#include "HostNames.h"
#include "Program.h"
#include "Structure.h"
#include "SystemNames.h"
