#pragma once
#include "comutil.h"
#include "objbase.h"
