#include "enterprise/rsm/configuration/impl/linear_engine_memory.h"

#include <sys/mman.h>

#include <atomic>
#include <mutex>
#include <new>

namespace Rsm {
namespace {

std::atomic<void*> reserve{nullptr};
// How many engine calls this thread is in, and whether one of them gave the
// reserve back.
thread_local int callsRunning = 0;
thread_local bool reserveGivenBack = false;
std::new_handler previousHandler = nullptr;

// Called by the allocation functions each time they find no memory, before
// they try again.
void GiveReserveBack() {
    if (callsRunning > 0) {
        if (void* block = reserve.exchange(nullptr)) {
            munmap(block, kLinearEngineReserve);
            reserveGivenBack = true;
            return;
        }
    }
    if (previousHandler) return previousHandler();
    throw std::bad_alloc();
}

void TakeReserve() {
    static std::once_flag installed;
    std::call_once(installed, [] { previousHandler = std::set_new_handler(GiveReserveBack); });
    if (reserve.load() != nullptr) return;
    // Its pages are never touched: it holds address space, not memory. It is
    // mapped as the allocator maps a block this large, and given back to the
    // system, not to the allocator, which takes its large blocks from the
    // system as they are asked for.
    void* block = mmap(nullptr, kLinearEngineReserve, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) throw std::bad_alloc();
    void* expected = nullptr;
    if (!reserve.compare_exchange_strong(expected, block)) munmap(block, kLinearEngineReserve);
}

}  // namespace

LinearEngineCall::LinearEngineCall() {
    TakeReserve();
    ++callsRunning;
}

LinearEngineCall::~LinearEngineCall() {
    if (!running_) return;
    // The work ended by an exception, which its caller reports: a reserve
    // given back on the way belongs to that failure, not to the next call.
    if (--callsRunning == 0) reserveGivenBack = false;
}

void LinearEngineCall::Finish() {
    --callsRunning;
    running_ = false;
    if (!reserveGivenBack) return;
    // Memory ran out: the engine's work is whole, but the failure is the
    // caller's to report, as anywhere else. The next call takes the reserve
    // again.
    reserveGivenBack = false;
    throw std::bad_alloc();
}

const void* HeldLinearEngineReserve() { return reserve.load(); }

}  // namespace Rsm
