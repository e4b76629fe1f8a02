// Archives that no encoder of ours writes: an object of any class name whose state is written by the test, for
// tests of what decoding does with foreign, damaged or outdated state.
#pragma once

#include <functional>
#include <string>

#include "Foundation/Archiver.h"

struct ForgedObject : fnd::Coding {
    std::string className;
    std::function<void(fnd::Coder&)> write;

    ForgedObject(std::string className, std::function<void(fnd::Coder&)> write)
        : className(std::move(className)), write(std::move(write)) {}
    // An object that writes each value under its key.
    ForgedObject(std::string className, fnd::Dictionary values)
        : ForgedObject(std::move(className), [values = std::move(values)](fnd::Coder& coder) {
              for (const auto& [key, value] : values) {
                  coder.encodeValue(value, key);
              }
          }) {}
    std::string classNameForCoder() const override { return className; }
    void encodeWithCoder(fnd::Coder& coder) const override { write(coder); }
};

// The keyed archive of a forged object.
inline fnd::Data forgedArchive(const ForgedObject& object) {
    return fnd::KeyedArchiver::archivedDataWithRootObject(object).value();
}
