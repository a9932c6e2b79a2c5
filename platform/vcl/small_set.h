#pragma once
// TSmallSet<E>: a set of up to 32 enumerators of E, written as a chain:
// `TFontStyles() << fsBold << fsUnderline`. An empty set is the default.
#include <cstdint>

template <class E>
class TSmallSet {
public:
    constexpr TSmallSet() = default;

    constexpr TSmallSet& operator<<(E e) {
        bits_ |= Bit(e);
        return *this;
    }
    constexpr TSmallSet& operator>>(E e) {
        bits_ &= ~Bit(e);
        return *this;
    }
    constexpr bool Contains(E e) const { return (bits_ & Bit(e)) != 0; }
    constexpr bool Empty() const { return bits_ == 0; }
    constexpr std::uint32_t Bits() const { return bits_; }
    friend constexpr TSmallSet operator+(TSmallSet a, TSmallSet b) {
        a.bits_ |= b.bits_;
        return a;
    }
    friend constexpr bool operator==(TSmallSet a, TSmallSet b) { return a.bits_ == b.bits_; }

private:
    static constexpr std::uint32_t Bit(E e) { return std::uint32_t{1} << static_cast<unsigned>(e); }
    std::uint32_t bits_ = 0;
};
