// Makes the operation queues of the connection manager.
#pragma once

#include "IOperationQueue.h"
#include "services_export.h"

class SERVICES_EXPORT OperationQueueFactory {
  public:
    OperationQueueFactory() = default;
    OperationQueueFactory(const OperationQueueFactory&) = default;
    OperationQueueFactory(OperationQueueFactory&&) = default;
    OperationQueueFactory& operator=(const OperationQueueFactory&);
    OperationQueueFactory& operator=(OperationQueueFactory&&);

    // A new low-power queue, owned by the caller (deleted through the virtual destructor): not
    // running, backlog bound 2, no worker yet. Null when the memory cannot be had.
    IOperationQueue* Create();
};
