// COM and OLE automation for the code that includes the classic header.
#pragma once

#include "combaseapi.h"
#include "oleauto.h"
