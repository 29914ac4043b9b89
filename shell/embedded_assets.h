// The built interface, compiled into the executable (generated at build time).
#pragma once

#include "app_config.h"

app_config::AssetTable embedded_assets();
