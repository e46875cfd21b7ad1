// Screen pictures on Windows: GDI copies into a reused DIB section, and
// desktop duplication through a staging texture.
#include <windows.h>
#include <d3d11.h>
#include <dxgi1_2.h>

#include "hal/native_desktop.h"

namespace ovex::hal::desk {

namespace {

template <class T>
void drop(T*& p) {
    if (p) p->Release();
    p = nullptr;
}

}  // namespace

struct GdiGrabber::State {
    HDC screen = nullptr;
    HDC mem = nullptr;
    HBITMAP dib = nullptr;
    HGDIOBJ before = nullptr;
    void* bits = nullptr;
    int32_t w = 0, h = 0;
};

GdiGrabber::GdiGrabber() : s_(std::make_unique<State>()) {}
GdiGrabber::~GdiGrabber() { release(); }

void GdiGrabber::release() {
    State& s = *s_;
    if (s.mem) {
        if (s.before) SelectObject(s.mem, s.before);
        DeleteDC(s.mem);
    }
    if (s.dib) DeleteObject(s.dib);
    if (s.screen) ReleaseDC(nullptr, s.screen);
    s = State{};
}

const std::uint32_t* GdiGrabber::pixels() const { return static_cast<const std::uint32_t*>(s_->bits); }

bool GdiGrabber::grab(std::int32_t left, std::int32_t top, std::int32_t w, std::int32_t h, std::string& error) {
    State& s = *s_;
    auto fail = [&] {
        const DWORD e = GetLastError();
        release();
        error = windows_error_text(e);
        return false;
    };
    if (!(s.dib && s.w == w && s.h == h)) {
        release();
        s.screen = GetDC(nullptr);
        if (!s.screen) return fail();
        s.mem = CreateCompatibleDC(s.screen);
        if (!s.mem) return fail();
        BITMAPINFO bi = {};
        bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        bi.bmiHeader.biWidth = w;
        bi.bmiHeader.biHeight = -h;  // top row first
        bi.bmiHeader.biPlanes = 1;
        bi.bmiHeader.biBitCount = 32;
        bi.bmiHeader.biCompression = BI_RGB;
        s.dib = CreateDIBSection(s.screen, &bi, DIB_RGB_COLORS, &s.bits, nullptr, 0);
        if (!s.dib || !s.bits) return fail();
        s.before = SelectObject(s.mem, s.dib);
        s.w = w;
        s.h = h;
    }
    if (!BitBlt(s.mem, 0, 0, w, h, s.screen, left, top, SRCCOPY)) return fail();
    GdiFlush();
    return true;
}

struct Duplication::State {
    ID3D11Device* device = nullptr;
    ID3D11DeviceContext* context = nullptr;
    IDXGIOutputDuplication* dup = nullptr;
    ID3D11Texture2D* staging = nullptr;
    IDXGIResource* resource = nullptr;
    ID3D11Texture2D* frame = nullptr;
    UINT width = 0, height = 0, rotation = 1;
    bool frame_held = false;
    DXGI_OUTDUPL_FRAME_INFO info = {};
    std::vector<unsigned char> metadata;
};

Duplication::Duplication() : s_(std::make_unique<State>()) {}

Duplication::~Duplication() {
    State& s = *s_;
    drop(s.frame);
    drop(s.resource);
    if (s.frame_held && s.dup) s.dup->ReleaseFrame();
    s.metadata = {};
    drop(s.staging);
    drop(s.dup);
    drop(s.context);
    drop(s.device);
}

std::unique_ptr<Duplication> Duplication::open(const std::u16string& device, std::int32_t monitor_w,
                                               std::int32_t monitor_h, std::string& error) {
    IDXGIFactory1* factory = nullptr;
    HRESULT hr = CreateDXGIFactory1(__uuidof(IDXGIFactory1), reinterpret_cast<void**>(&factory));
    if (FAILED(hr)) {
        error = "no DXGI: " + windows_error_text(static_cast<std::uint32_t>(hr));
        return nullptr;
    }
    IDXGIAdapter1* adapter = nullptr;
    IDXGIOutput* output = nullptr;
    for (UINT a = 0; !output && factory->EnumAdapters1(a, &adapter) == S_OK; ++a) {
        IDXGIOutput* o = nullptr;
        for (UINT i = 0; adapter->EnumOutputs(i, &o) == S_OK; ++i) {
            DXGI_OUTPUT_DESC desc;
            if (SUCCEEDED(o->GetDesc(&desc)) && device == reinterpret_cast<const char16_t*>(desc.DeviceName)) {
                output = o;
                break;
            }
            drop(o);
        }
        if (!output) drop(adapter);
    }
    drop(factory);
    if (!output) {
        error = "no graphics adapter has this monitor";
        return nullptr;
    }
    std::unique_ptr<Duplication> d(new Duplication());
    State& s = *d->s_;
    IDXGIOutput1* output1 = nullptr;
    auto done = [&](std::string text) {
        drop(output1);
        drop(output);
        drop(adapter);
        if (!text.empty()) {
            error = std::move(text);
            d.reset();
        }
        return std::move(d);
    };
    if (FAILED(output->QueryInterface(__uuidof(IDXGIOutput1), reinterpret_cast<void**>(&output1))))
        return done("this Windows has no desktop duplication");
    hr = D3D11CreateDevice(adapter, D3D_DRIVER_TYPE_UNKNOWN, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION, &s.device,
                           nullptr, &s.context);
    if (FAILED(hr)) return done("no Direct3D device: " + windows_error_text(static_cast<std::uint32_t>(hr)));
    hr = output1->DuplicateOutput(s.device, &s.dup);
    if (FAILED(hr)) return done("duplication refused: " + windows_error_text(static_cast<std::uint32_t>(hr)));
    DXGI_OUTDUPL_DESC od;
    s.dup->GetDesc(&od);
    s.width = od.ModeDesc.Width;
    s.height = od.ModeDesc.Height;
    s.rotation = od.Rotation == 0 ? 1 : static_cast<UINT>(od.Rotation);
    const bool turned = s.rotation == 2 || s.rotation == 4;
    const auto want_w = static_cast<UINT>(turned ? monitor_h : monitor_w);
    const auto want_h = static_cast<UINT>(turned ? monitor_w : monitor_h);
    if (s.width != want_w || s.height != want_h) return done("the duplicated picture is not the monitor's size");
    D3D11_TEXTURE2D_DESC td = {};
    td.Width = s.width;
    td.Height = s.height;
    td.MipLevels = 1;
    td.ArraySize = 1;
    td.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
    td.SampleDesc.Count = 1;
    td.Usage = D3D11_USAGE_STAGING;
    td.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    hr = s.device->CreateTexture2D(&td, nullptr, &s.staging);
    if (FAILED(hr)) return done("no memory for the picture: " + windows_error_text(static_cast<std::uint32_t>(hr)));
    return done({});
}

Duplication::Acquire Duplication::acquire(std::uint32_t timeout_ms, bool& last_present_zero) {
    State& s = *s_;
    drop(s.frame);
    drop(s.resource);
    if (s.frame_held) {
        s.frame_held = false;
        if (FAILED(s.dup->ReleaseFrame())) return Acquire::failed;
    }
    const HRESULT hr = s.dup->AcquireNextFrame(timeout_ms, &s.info, &s.resource);
    if (hr == DXGI_ERROR_WAIT_TIMEOUT) return Acquire::timeout;
    if (FAILED(hr)) return Acquire::failed;
    s.frame_held = true;
    last_present_zero = s.info.LastPresentTime.QuadPart == 0;
    if (!last_present_zero &&
        FAILED(s.resource->QueryInterface(__uuidof(ID3D11Texture2D), reinterpret_cast<void**>(&s.frame))))
        return Acquire::failed;
    return Acquire::frame;
}

void Duplication::release_resource() {
    drop(s_->frame);
    drop(s_->resource);
}

bool Duplication::frame_rects(std::vector<Rect>& out) {
    State& s = *s_;
    const UINT size = s.info.TotalMetadataBufferSize;
    if (size == 0) return false;
    if (s.metadata.size() < size) s.metadata.resize(size);
    UINT used = 0;
    if (FAILED(s.dup->GetFrameMoveRects(size, reinterpret_cast<DXGI_OUTDUPL_MOVE_RECT*>(s.metadata.data()), &used)))
        return false;
    const auto* moves = reinterpret_cast<const DXGI_OUTDUPL_MOVE_RECT*>(s.metadata.data());
    for (UINT i = 0; i < used / sizeof(DXGI_OUTDUPL_MOVE_RECT); ++i) {
        const RECT& r = moves[i].DestinationRect;
        out.push_back({r.left, r.top, r.right, r.bottom});
    }
    if (FAILED(s.dup->GetFrameDirtyRects(size, reinterpret_cast<RECT*>(s.metadata.data()), &used))) return false;
    const auto* dirty = reinterpret_cast<const RECT*>(s.metadata.data());
    for (UINT i = 0; i < used / sizeof(RECT); ++i) out.push_back({dirty[i].left, dirty[i].top, dirty[i].right, dirty[i].bottom});
    return true;
}

bool Duplication::copy_rects(const std::vector<Rect>& rects) {
    State& s = *s_;
    if (!s.frame) return false;
    for (const Rect& r : rects) {
        D3D11_BOX box{static_cast<UINT>(r.left), static_cast<UINT>(r.top), 0, static_cast<UINT>(r.right),
                      static_cast<UINT>(r.bottom), 1};
        s.context->CopySubresourceRegion(s.staging, 0, box.left, box.top, 0, s.frame, 0, &box);
    }
    return true;
}

bool Duplication::copy_all() {
    if (!s_->frame) return false;
    s_->context->CopyResource(s_->staging, s_->frame);
    return true;
}

bool Duplication::map(const std::uint8_t*& data, std::uint32_t& pitch) {
    D3D11_MAPPED_SUBRESOURCE m;
    if (FAILED(s_->context->Map(s_->staging, 0, D3D11_MAP_READ, 0, &m))) return false;
    data = static_cast<const std::uint8_t*>(m.pData);
    pitch = m.RowPitch;
    return true;
}

void Duplication::unmap() { s_->context->Unmap(s_->staging, 0); }
std::uint32_t Duplication::width() const { return s_->width; }
std::uint32_t Duplication::height() const { return s_->height; }
std::uint32_t Duplication::rotation() const { return s_->rotation; }

}  // namespace ovex::hal::desk
