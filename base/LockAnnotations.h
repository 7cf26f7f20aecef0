#pragma once
#include "platform/locking.h"
