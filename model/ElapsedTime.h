// A scope timer around the tree build's steps. It reads the tick count when stopped and keeps
// nothing of it.
#pragma once

#include <cstdint>
#include <string>

#include "Model_export.h"

class MODEL_EXPORT ElapsedTime {
  public:
    explicit ElapsedTime(std::string label);
    ~ElapsedTime();
    ElapsedTime(const ElapsedTime&) = delete;
    ElapsedTime& operator=(const ElapsedTime&) = delete;

    void Elapsed();

  private:
    int64_t beginTicks;
    bool stopped;
    std::string label;
};
