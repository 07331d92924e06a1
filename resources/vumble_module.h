// The module of the wastebasket program, as hosts load it:
//   system.runModule(vumbleModule(), cmdLine, nCmdShow);
#pragma once

#include "platform/module.h"

const win16::ModuleDef& vumbleModule();
