#pragma once
// Reference-counted interfaces with identifiers. Every interface derives virtually from IInterface;
// objects derive from TInterfacedObject and answer QueryInterface for the identifiers they offer.
// IPtr<T> holds one reference; Supports<T>(obj) asks an object for an optional capability.

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "dbaccess/Guid.h"

namespace quillon::dbaccess {

class IInterface {
public:
    // Sets *out to this object's implementation of the interface `iid` (with a new reference)
    // and returns true, or leaves it null and returns false.
    virtual bool QueryInterface(const TGUID& iid, void** out) = 0;
    virtual std::uint32_t AddRef() noexcept = 0;
    virtual std::uint32_t Release() noexcept = 0;

protected:
    virtual ~IInterface() = default;
};

template <class T>
class IPtr {
public:
    IPtr() noexcept = default;
    IPtr(std::nullptr_t) noexcept {}
    explicit IPtr(T* p, bool addRef = true) noexcept : p_(p) { if (p_ && addRef) p_->AddRef(); }
    IPtr(const IPtr& o) noexcept : p_(o.p_) { if (p_) p_->AddRef(); }
    IPtr(IPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    template <class U>
    IPtr(const IPtr<U>& o) noexcept : p_(o.Get()) { if (p_) p_->AddRef(); }
    ~IPtr() { if (p_) p_->Release(); }
    IPtr& operator=(IPtr o) noexcept { std::swap(p_, o.p_); return *this; }

    T* Get() const noexcept { return p_; }
    T* operator->() const noexcept { return p_; }
    T& operator*() const noexcept { return *p_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }
    void Reset() noexcept { IPtr().Swap(*this); }
    void Swap(IPtr& o) noexcept { std::swap(p_, o.p_); }
    bool operator==(const IPtr& o) const noexcept { return p_ == o.p_; }

private:
    T* p_ = nullptr;
};

// Asks `obj` for interface T (identified by T::IID); empty when it does not offer it.
template <class T, class U>
IPtr<T> Supports(const IPtr<U>& obj) {
    if (!obj) return {};
    void* out = nullptr;
    if (!obj->QueryInterface(T::IID, &out) || !out) return {};
    return IPtr<T>(static_cast<T*>(out), false);
}

// Reference-counting base of the implementing classes: atomic count, destroyed at zero.
// A derived class lists what it offers by overriding QueryInterface, usually through
// QueryInterfaceOf<Self, I1, I2, ...>.
class TInterfacedObject : public virtual IInterface {
public:
    std::uint32_t AddRef() noexcept override { return ++refCount_; }
    std::uint32_t Release() noexcept override {
        std::uint32_t n = --refCount_;
        if (n == 0) delete this;
        return n;
    }

protected:
    TInterfacedObject() = default;
    ~TInterfacedObject() override = default;

    // Answers for IInterface and for each listed interface (and their IID chains via I::Bases).
    template <class Self, class... Is>
    static bool QueryInterfaceOf(Self* self, const TGUID& iid, void** out) {
        *out = nullptr;
        bool found = ((iid == Is::IID ? (*out = static_cast<Is*>(self), true) : false) || ...);
        if (found) self->AddRef();
        return found;
    }

private:
    std::atomic<std::uint32_t> refCount_{0};
};

// Creates an object and hands out its first reference.
template <class T, class I = T, class... Args>
IPtr<I> MakeInterfaced(Args&&... args) {
    return IPtr<I>(static_cast<I*>(new T(std::forward<Args>(args)...)));
}

}  // namespace quillon::dbaccess
