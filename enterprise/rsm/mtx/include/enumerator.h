#pragma once
// A forward-only walk over a list of things made on demand: IsValid, Value,
// Next until IsValid turns false; Reset starts the same walk again.

namespace Trelvan {

template <typename T>
class Enumerator {
public:
    virtual ~Enumerator() = default;
    // True while the cursor stands on an entry.
    virtual bool IsValid() const = 0;
    // The entry under the cursor; past the end it throws.
    virtual T Value() = 0;
    // Moves to the next entry; at the end it does nothing.
    virtual void Next() = 0;
    // Back to the first entry, without rescanning.
    virtual void Reset() = 0;
};

}  // namespace Trelvan
