// Where a run's time goes, stage by stage: each stage's wall time and count, and the threads that ran
// it. A large file's read and write on their own threads count as READ and WRITE, the waits between
// them and the socket's threads as stages of their own. Kept only while switched on (RELOCRA_STAGE_ACCOUNT=1
// in the environment, or On(true)): otherwise a stage costs one relaxed load. The migration run's bench
// prints it beside each thread's CPU time, so that a change to the send or receive runs can be judged by
// where a small file's time went.
#pragma once

#include <chrono>
#include <string>

#include "Cargoline_export.h"
#include "platform/clock.h"

namespace cargoline::stages {

enum Stage : int {
    // The old PC's send thread.
    PREPARE,      // the task's rows written and the run's session told, before the first item
    OPEN,         // the file opened and its size and times read
    READ,         // its content read, and the check that it did not change meanwhile
    FRAME,        // the header (and a small file's content) laid out for one write
    SOCKET_WRITE, // the write to the file channel, waiting for room included
    CLOSE,
    // A large file's reading thread and the send thread waiting for each other.
    READ_WAIT,    // the send thread waiting for the next block read
    READER_IDLE,  // the reading thread waiting for a block the socket has taken
    VERDICT_WAIT, // after the last item, the wait for the new PC's verdict
    // The old PC's control channel and database threads.
    STATUS_IN, // the new PC's item statuses taken in
    DATABASE,  // the task's progress written
    // The new PC's receive thread.
    RECEIVE,    // an item's header and content read from the channel
    QUEUE_WAIT, // waiting for the placing threads to have room
    // The new PC's placing threads.
    WRITE,       // the temporary file made and written
    PLACE,       // the rename to its name and the checks around it
    RECORD,      // the records that let a killed run be cleaned and resumed
    STATUS_BACK, // the gathered statuses sent to the old PC
    // A large file's writing thread and the receive thread waiting for each other.
    WRITE_WAIT,  // the receive thread waiting for a block the disk has taken
    WRITER_IDLE, // the writing thread waiting for a block received
    STAGE_COUNT
};

CARGOLINE_EXPORT void On(bool on);
CARGOLINE_EXPORT bool IsOn();
// Adds one run of a stage on the calling thread: its wall time and the thread's CPU time in it.
CARGOLINE_EXPORT void Add(Stage stage, std::chrono::steady_clock::duration spent,
                          std::chrono::nanoseconds cpuBefore, std::chrono::nanoseconds cpuAfter);
// Every stage run so far: "stage <name> <count> <wall microseconds> <CPU microseconds>" lines, then
// "thread <id> <CPU microseconds> <stage,...>" lines (the id is the kernel's; the CPU time is the
// thread's whole, taken at its last stage or its end).
CARGOLINE_EXPORT std::string Report();

// Times a stage from its construction to Stop() or its end.
class Timer {
  public:
    explicit Timer(Stage stage) : stage_(stage), on_(IsOn()) {
        if (on_) {
            cpu_ = platform::clock::ThreadCpu();
            start_ = std::chrono::steady_clock::now();
        }
    }
    ~Timer() { Stop(); }
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;
    void Stop() {
        if (on_)
            Add(stage_, std::chrono::steady_clock::now() - start_, cpu_, platform::clock::ThreadCpu());
        on_ = false;
    }

  private:
    Stage stage_;
    bool on_;
    std::chrono::steady_clock::time_point start_;
    std::chrono::nanoseconds cpu_{};
};

} // namespace cargoline::stages
