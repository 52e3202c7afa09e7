#pragma once
// The lookups of one configuration made during a run, kept so that each
// device is looked up once however often the run asks: a lookup only reads the
// configuration, and a costly file then keeps the console silent once per
// device, not once per question.
#include <memory>

namespace Rsm {

// Kept beside the entries it was found in. A copy or an assignment of the
// configuration starts empty, so that entries changed in a copy are looked up
// afresh; the entries of a configuration are not changed once it is looked up
// through it. Several threads may look up at the same time.
class RememberedLookups {
public:
    RememberedLookups();
    RememberedLookups(const RememberedLookups&);
    RememberedLookups& operator=(const RememberedLookups&);
    ~RememberedLookups();

    struct Kept;
    Kept& Get() const { return *kept_; }

private:
    std::unique_ptr<Kept> kept_;
};

}  // namespace Rsm
