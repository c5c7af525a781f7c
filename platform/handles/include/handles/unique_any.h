// The one owner of a handle, of which every kind of handle in the code is an alias (registry
// keys, kernel handles, C streams, SQLite connections and statements, BCrypt objects, buffers of
// the utility library). An owner closes its handle when it goes away or takes another; it
// moves, it is not copied. Depends on nothing, so that every layer can use it.
#pragma once

namespace handles {

// "No handle" is the type's zero value unless the kind says otherwise.
template <typename T>
struct NullIsEmpty {
    static T Empty() { return T{}; }
    static bool Holds(T handle) { return handle != T{}; }
};

// T: the handle's type; Close: a function object that closes one; Empty: what no handle is.
template <typename T, typename Close, typename Empty = NullIsEmpty<T>>
class UniqueAny {
public:
    UniqueAny() = default;
    explicit UniqueAny(T handle) : m_handle(handle) {}
    ~UniqueAny() { Reset(); }
    UniqueAny(const UniqueAny&) = delete;
    UniqueAny& operator=(const UniqueAny&) = delete;
    UniqueAny(UniqueAny&& other) noexcept : m_handle(other.Release()) {}
    UniqueAny& operator=(UniqueAny&& other) noexcept {
        if (this != &other)
            Reset(other.Release());
        return *this;
    }

    T Get() const { return m_handle; }
    // For an out argument (RegOpenKeyExW, sqlite3_prepare_v2, ...); closes what was held.
    T* Put() {
        Reset();
        return &m_handle;
    }
    T Release() {
        T handle = m_handle;
        m_handle = Empty::Empty();
        return handle;
    }
    void Reset(T handle = Empty::Empty()) {
        if (Valid())
            Close()(m_handle);
        m_handle = handle;
    }
    bool Valid() const { return Empty::Holds(m_handle); }
    explicit operator bool() const { return Valid(); }

private:
    T m_handle = Empty::Empty();
};

}  // namespace handles
