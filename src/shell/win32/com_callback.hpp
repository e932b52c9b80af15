#pragma once
// COM handler objects made from a callable: the runtime holds them by
// reference count and calls Invoke, so they live on the heap and delete
// themselves on the last Release.
#include <atomic>
#include <functional>
#include <utility>

#include <wrl/client.h>

#include "shell/win32/webview2_api.hpp"

namespace tallyfox_lib::shell::win32 {

template <class I, class Invoke = decltype(&I::Invoke)>
class ComCallback;

template <class I, class... Args>
class ComCallback<I, HRESULT (STDMETHODCALLTYPE I::*)(Args...)> final : public I {
public:
    using Function = std::function<HRESULT(Args...)>;
    explicit ComCallback(Function f) : f_(std::move(f)) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (out == nullptr) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, tallyfox_wv2::iid_of<I>)) {
            *out = static_cast<I*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return f_ ? f_(args...) : S_OK; }

private:
    Function f_;
    std::atomic<ULONG> refs_{1};
};

// A handler of interface I that runs `f`; the caller owns the one reference.
template <class I, class F>
Microsoft::WRL::ComPtr<I> make_callback(F&& f) {
    Microsoft::WRL::ComPtr<I> handler;
    handler.Attach(new ComCallback<I>(std::forward<F>(f)));
    return handler;
}

}  // namespace tallyfox_lib::shell::win32
