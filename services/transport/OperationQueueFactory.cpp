#include "OperationQueueFactory.h"

#include <new>

#include "LowPowerOperationQueue.h"

OperationQueueFactory& OperationQueueFactory::operator=(const OperationQueueFactory&) {
    return *this;
}

OperationQueueFactory& OperationQueueFactory::operator=(OperationQueueFactory&&) {
    return *this;
}

IOperationQueue* OperationQueueFactory::Create() {
    return new (std::nothrow) LowPowerOperationQueue();
}
