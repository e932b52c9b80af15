/*
 * Turns a shared picture's PNG bytes into clipboard data, and wraps the shell's file dialog and
 * two folder lookups. dibv5_from_png decodes the PNG through WIC into 32-bit BGRA, lays every
 * non-opaque pixel over the page background and flips the rows into a bottom-up DIB.
 * put_picture_on_clipboard builds every format in memory first, then opens the clipboard once and
 * hands each one over as movable global memory. show_file_dialog reports through its callback on
 * each path: a failure, an empty optional when the user cancels, or the chosen path. The COM calls
 * need an apartment initialised on the calling thread.
 */
#include "shell/win32/picture_share.hpp"

#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <wincodec.h>
#include <wrl/client.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "os/text.hpp"

namespace tallyfox_lib::shell::win32 {

namespace fs = std::filesystem;
using Microsoft::WRL::ComPtr;

namespace {

// The page's background (#0A0E1A), under any pixel that is not opaque: a chat
// program would otherwise show the DIB's translucent parts black or garbled.
constexpr BYTE kBackgroundB = 0x1A, kBackgroundG = 0x0E, kBackgroundR = 0x0A;

// The HRESULT goes after the message as eight upper-case hex digits inside full-width parentheses,
// so the code survives into the text the user sees; E_FAIL, for example, appends 0x80004005.
std::string hresult_text(const char* what, HRESULT hr) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
    return std::string(what) + "（" + code + "）";
}

// Movable global memory holding `bytes`, as the clipboard takes it; null when
// the system has none.
HGLOBAL global_copy(const void* bytes, std::size_t size) {
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, size);
    if (memory == nullptr) return nullptr;
    void* target = GlobalLock(memory);
    // A block that cannot be locked is of no use, so it is freed here and the caller gets null, as
    // it would for a failed allocation.
    if (target == nullptr) {
        GlobalFree(memory);
        return nullptr;
    }
    std::memcpy(target, bytes, size);
    GlobalUnlock(memory);
    return memory;
}

// Builds a CF_HDROP payload for one file: a DROPFILES header whose pFiles offset points just past
// itself, then the wide path with its terminator, then one more wide null. For C:\a.png (8
// characters) that is 18 bytes of name and terminator plus 2 bytes, so 20 bytes after the header.
std::string file_drop(const fs::path& file) {
    DROPFILES head{};
    head.pFiles = sizeof(DROPFILES);
    // fWide marks the names as UTF-16, which matches the wchar_t bytes copied from the path's
    // native form.
    head.fWide = TRUE;
    std::string out(reinterpret_cast<const char*>(&head), sizeof head);
    const std::wstring& name = file.native();
    out.append(reinterpret_cast<const char*>(name.c_str()), (name.size() + 1) * sizeof(wchar_t));
    out.append(sizeof(wchar_t), '\0');  // the list ends with an empty name
    return out;
}

// Another program may hold the clipboard for a moment (a clipboard manager
// reading what we put there last): a few short tries.
bool open_clipboard(HWND owner) {
    // Up to ten attempts, with a 20 ms sleep after each failure, so a clipboard that stays busy
    // costs about 200 ms before false is returned.
    for (int attempt = 0; attempt < 10; ++attempt) {
        if (OpenClipboard(owner)) return true;
        Sleep(20);
    }
    return false;
}

}  // namespace

// Decodes with a WIC factory created for each call. The stream reads the caller's PNG bytes in
// place, so picture.png must stay alive and unchanged until the pixels are copied. Only frame 0 is
// read. Each step runs only while hr still holds success, so any failure in the decode chain is
// reported once, at the check after GetSize.
Result<std::string> dibv5_from_png(const SharedPicture& picture) {
    ComPtr<IWICImagingFactory> factory;
    HRESULT hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&factory));
    if (FAILED(hr)) return fail(FailureKind::Internal, hresult_text("无法使用系统的图片解码", hr));
    ComPtr<IWICStream> stream;
    ComPtr<IWICBitmapDecoder> decoder;
    ComPtr<IWICBitmapFrameDecode> frame;
    ComPtr<IWICFormatConverter> converter;
    hr = factory->CreateStream(&stream);
    if (SUCCEEDED(hr))
        hr = stream->InitializeFromMemory(reinterpret_cast<BYTE*>(const_cast<char*>(picture.png.data())),
                                          static_cast<DWORD>(picture.png.size()));
    if (SUCCEEDED(hr))
        hr = factory->CreateDecoderFromStream(stream.Get(), &GUID_ContainerFormatPng, WICDecodeMetadataCacheOnDemand,
                                              &decoder);
    if (SUCCEEDED(hr)) hr = decoder->GetFrame(0, &frame);
    UINT width = 0, height = 0;
    if (SUCCEEDED(hr)) hr = frame->GetSize(&width, &height);
    if (FAILED(hr)) return fail(FailureKind::BadCall, hresult_text("图片无法解码", hr));
    // The header was checked against the caps; the decoder must agree with it.
    if (width != picture.width || height != picture.height)
        return fail(FailureKind::BadCall, "图片的尺寸与其文件头不符");

    // Four bytes per BGRA pixel with no padding, which also meets the DIB rule that each row be a
    // multiple of four bytes. Width 100 gives a 400-byte stride and a DIB of the 124-byte header
    // plus 400 × height.
    const std::size_t stride = std::size_t{width} * 4;
    std::string dib(sizeof(BITMAPV5HEADER) + stride * height, '\0');
    // WIC writes top-down rows into this scratch buffer, and the loop below copies them into the
    // DIB in reverse order.
    std::vector<BYTE> rows(stride * height);
    hr = factory->CreateFormatConverter(&converter);
    if (SUCCEEDED(hr))
        hr = converter->Initialize(frame.Get(), GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone, nullptr, 0.0,
                                   WICBitmapPaletteTypeCustom);
    if (SUCCEEDED(hr))
        hr = converter->CopyPixels(nullptr, static_cast<UINT>(stride), static_cast<UINT>(rows.size()), rows.data());
    if (FAILED(hr)) return fail(FailureKind::BadCall, hresult_text("图片无法解码", hr));

    BITMAPV5HEADER head{};
    head.bV5Size = sizeof head;
    head.bV5Width = static_cast<LONG>(width);
    head.bV5Height = static_cast<LONG>(height);  // bottom-up: what every reader takes
    head.bV5Planes = 1;
    head.bV5BitCount = 32;
    // BI_BITFIELDS together with the masks below says where each channel sits in the 32-bit word:
    // blue in the low byte and alpha in the high byte, matching the byte order written for each
    // pixel.
    head.bV5Compression = BI_BITFIELDS;
    head.bV5SizeImage = static_cast<DWORD>(stride * height);
    head.bV5RedMask = 0x00FF0000;
    head.bV5GreenMask = 0x0000FF00;
    head.bV5BlueMask = 0x000000FF;
    head.bV5AlphaMask = 0xFF000000;
    head.bV5CSType = LCS_sRGB;
    head.bV5Intent = LCS_GM_IMAGES;
    std::memcpy(dib.data(), &head, sizeof head);

    auto* out = reinterpret_cast<BYTE*>(dib.data() + sizeof head);
    for (UINT y = 0; y < height; ++y) {
        const BYTE* from = rows.data() + std::size_t{y} * stride;
        // Source row y lands at row height-1-y, because a positive bV5Height means the first
        // stored row is the bottom one; with height 3, row 0 goes to row 2.
        BYTE* to = out + std::size_t{height - 1 - y} * stride;
        for (UINT x = 0; x < width; ++x, from += 4, to += 4) {
            const unsigned a = from[3];
            // Blends with round-to-nearest: (c·a + bg·(255−a) + 127) / 255. a=255 gives c and a=0
            // gives the background; c=255, a=128, bg=0x1A gives (32640+3302+127)/255 = 141.
            auto over = [a](unsigned c, unsigned bg) { return static_cast<BYTE>((c * a + bg * (255 - a) + 127) / 255); };
            to[0] = over(from[0], kBackgroundB);
            to[1] = over(from[1], kBackgroundG);
            to[2] = over(from[2], kBackgroundR);
            // Alpha is forced to opaque after blending, so readers that honour alpha and readers
            // that ignore it show the same colours.
            to[3] = 255;
        }
    }
    return dib;
}

Result<void> put_picture_on_clipboard(HWND owner, const SharedPicture& picture, const fs::path& file) {
    // Everything made before the clipboard is opened: it is held only briefly.
    auto dib = dibv5_from_png(picture);
    // A conversion failure returns before the clipboard is touched, so its existing contents stay.
    if (!dib) return dib.failure();
    struct Form {
        UINT format;
        std::string bytes;
    };
    std::vector<Form> forms;
    // The file first: QQ and WeChat take a file drop best.
    if (!file.empty()) forms.push_back({CF_HDROP, file_drop(file)});
    forms.push_back({CF_DIBV5, std::move(*dib)});
    // The registered "PNG" format carries the caller's bytes unchanged; if registration returns 0,
    // that form is left out and the others still go on.
    if (const UINT png = RegisterClipboardFormatW(L"PNG"); png != 0) forms.push_back({png, picture.png});

    if (!open_clipboard(owner)) return fail(FailureKind::Internal, "剪贴板正被其他程序占用，请重试");
    // EmptyClipboard also makes `owner` the clipboard owner. If it fails, the clipboard is closed
    // before the error is returned, so no other program stays locked out.
    if (!EmptyClipboard()) {
        CloseClipboard();
        return fail(FailureKind::Internal, "无法写入剪贴板");
    }
    // Every form is tried even after one fails, so readers still get whatever could be placed;
    // `all` only turns the result into an error.
    bool all = true;
    for (const Form& f : forms) {
        HGLOBAL memory = global_copy(f.bytes.data(), f.bytes.size());
        // On success the clipboard owns the memory; only a refused one is ours to free.
        if (memory == nullptr || SetClipboardData(f.format, memory) == nullptr) {
            if (memory != nullptr) GlobalFree(memory);
            all = false;
        }
    }
    // The clipboard is closed before the outcome is reported, so it is held only for the copies
    // themselves.
    CloseClipboard();
    if (!all) return fail(FailureKind::Internal, "无法写入剪贴板");
    return {};
}

// Every path ends in exactly one call to `done`: a failure, an empty optional for a cancel, or the
// chosen file-system path.
void show_file_dialog(HWND owner, FileDialogSpec spec, FileDialogDone done) {
    // ChooseFolder uses the open dialog, which becomes a folder picker through FOS_PICKFOLDERS
    // below.
    const CLSID kind = spec.kind == FileDialogKind::SaveFile ? CLSID_FileSaveDialog : CLSID_FileOpenDialog;
    ComPtr<IFileDialog> dialog;
    HRESULT hr = CoCreateInstance(kind, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&dialog));
    if (FAILED(hr)) return done(fail(FailureKind::Internal, hresult_text("无法打开文件对话框", hr)));

    FILEOPENDIALOGOPTIONS options = 0;
    dialog->GetOptions(&options);
    // FOS_FORCEFILESYSTEM limits the choice to items with a file-system path, which
    // GetDisplayName(SIGDN_FILESYSPATH) needs later. FOS_NOCHANGEDIR leaves the process's current
    // directory as it was.
    options |= FOS_FORCEFILESYSTEM | FOS_NOCHANGEDIR;
    switch (spec.kind) {
        case FileDialogKind::SaveFile: options |= FOS_OVERWRITEPROMPT | FOS_PATHMUSTEXIST; break;
        case FileDialogKind::OpenFile: options |= FOS_FILEMUSTEXIST | FOS_PATHMUSTEXIST; break;
        case FileDialogKind::ChooseFolder: options |= FOS_PICKFOLDERS | FOS_PATHMUSTEXIST; break;
    }
    dialog->SetOptions(options);
    const std::wstring title = os::to_wide(spec.title);
    dialog->SetTitle(title.c_str());

    std::vector<std::wstring> texts;
    // COMDLG_FILTERSPEC only points at strings, so the label and pattern of each filter are kept
    // here until SetFileTypes has run. The pointers are taken in a second pass, after this vector
    // has stopped growing.
    texts.reserve(spec.filters.size() * 2);
    std::vector<COMDLG_FILTERSPEC> filters;
    for (const FileTypeFilter& f : spec.filters) {
        texts.push_back(os::to_wide(f.label));
        texts.push_back(os::to_wide(f.pattern));
    }
    for (std::size_t i = 0; i + 1 < texts.size(); i += 2) filters.push_back({texts[i].c_str(), texts[i + 1].c_str()});
    if (!filters.empty() && spec.kind != FileDialogKind::ChooseFolder) {
        dialog->SetFileTypes(static_cast<UINT>(filters.size()), filters.data());
        // "*.png": a name typed without its extension gets it.
        const std::wstring& first = texts[1];
        // Only a single-pattern first filter gives a default extension: "*.png" yields "png",
        // while "*.png;*.jpg" or "*" yields none.
        if (first.rfind(L"*.", 0) == 0 && first.find(L';') == std::wstring::npos)
            dialog->SetDefaultExtension(first.c_str() + 2);
    }
    if (!spec.start_folder.empty()) {
        std::error_code ec;
        // The start folder is created first so that the shell can parse it. A failure here is
        // ignored, and the dialog then opens in its own default place.
        fs::create_directories(spec.start_folder, ec);
        ComPtr<IShellItem> folder;
        if (SUCCEEDED(SHCreateItemFromParsingName(spec.start_folder.c_str(), nullptr, IID_PPV_ARGS(&folder))))
            dialog->SetFolder(folder.Get());
    }
    if (spec.kind == FileDialogKind::SaveFile && !spec.file_name.empty()) {
        const std::wstring name = os::to_wide(spec.file_name);
        dialog->SetFileName(name.c_str());
    }

    hr = dialog->Show(owner);
    // Cancelling is not a failure: the callback gets an empty optional.
    if (hr == HRESULT_FROM_WIN32(ERROR_CANCELLED)) return done(std::optional<fs::path>{});
    if (FAILED(hr)) return done(fail(FailureKind::Internal, hresult_text("无法打开文件对话框", hr)));
    ComPtr<IShellItem> item;
    PWSTR chosen = nullptr;
    hr = dialog->GetResult(&item);
    if (SUCCEEDED(hr)) hr = item->GetDisplayName(SIGDN_FILESYSPATH, &chosen);
    if (FAILED(hr) || chosen == nullptr) return done(fail(FailureKind::Internal, hresult_text("无法读取所选的位置", hr)));
    fs::path path(chosen);
    // The shell allocated the display name, so it is freed here once it has been copied into the
    // path.
    CoTaskMemFree(chosen);
    done(std::optional<fs::path>(std::move(path)));
}

fs::path picture_folder() {
    wchar_t temp[MAX_PATH + 1];
    const DWORD n = GetTempPathW(MAX_PATH + 1, temp);
    // 0 means the call failed, and a value above MAX_PATH is the buffer size the call would need;
    // in either case an empty path is returned.
    if (n == 0 || n > MAX_PATH) return {};
    // n excludes the terminating null, so the wstring holds exactly the path the system returned.
    return fs::path(std::wstring(temp, n)) / std::wstring(L"com.quillon.tallyfox") / L"pictures";
}

fs::path downloads_folder() {
    PWSTR path = nullptr;
    fs::path out;
    // The buffer is freed whether or not the call succeeded; CoTaskMemFree does nothing for null.
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Downloads, 0, nullptr, &path)) && path != nullptr) out = path;
    CoTaskMemFree(path);
    return out;
}

}  // namespace tallyfox_lib::shell::win32
