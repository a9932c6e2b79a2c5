#pragma once
// TProperty<T>: a named value of a component that reads and writes through the
// component's own accessors, so that form code can say `Panel1->Color = clLime`
// and `if (btn_save->Enabled)`.
//
// A property belongs to the object that made it and cannot be copied; reading
// it gives a T, assigning to it calls the setter. Assigning one property to
// another copies the value, not the binding.
#include <functional>
#include <utility>

template <class T>
class TProperty {
public:
    using Getter = std::function<T()>;
    using Setter = std::function<void(const T&)>;

    TProperty(Getter get, Setter set) : get_(std::move(get)), set_(std::move(set)) {}
    // Binds to a getter and a setter of `self` (virtual members stay virtual).
    template <class C, class R, class A>
    TProperty(C* self, R (C::*get)() const, void (C::*set)(A))
        : get_([self, get] { return T((self->*get)()); }),
          set_([self, set](const T& v) { (self->*set)(v); }) {}

    TProperty(const TProperty&) = delete;
    TProperty& operator=(const TProperty& other) {
        set_(other.get_());
        return *this;
    }
    TProperty& operator=(const T& value) {
        set_(value);
        return *this;
    }

    operator T() const { return get_(); }
    T Get() const { return get_(); }
    void Set(const T& value) { set_(value); }

    friend bool operator==(const TProperty& a, const T& b) { return a.get_() == b; }
    friend bool operator!=(const TProperty& a, const T& b) { return !(a.get_() == b); }

private:
    Getter get_;
    Setter set_;
};
