#pragma once
#include "wbemidl.h"
