#include "ElapsedTime.h"

#include <utility>

#include "windows.h"

ElapsedTime::ElapsedTime(std::string label)
    : beginTicks(static_cast<int64_t>(GetTickCount64())), stopped(false), label(std::move(label)) {}

ElapsedTime::~ElapsedTime() {
    if (!stopped)
        Elapsed();
}

void ElapsedTime::Elapsed() {
    int64_t ticks = static_cast<int64_t>(GetTickCount64()) - beginTicks;
    static_cast<void>(ticks);
    stopped = true;
}
