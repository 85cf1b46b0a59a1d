// The floor of the stack the application stands on: one wxWidgets window with
// a wxWebView showing an empty dark page, nothing else. The idle end-to-end run
// measures it beside the application, so the application's figures can be read
// as ratios to what the toolkit and the web engine cost on their own.
//
// Prints "FLOOR loaded <ms since the epoch>" on standard output once the page
// has loaded.
#include <chrono>
#include <cstdio>

#include <wx/webview.h>
#include <wx/wx.h>

namespace {

class Floor : public wxApp {
 public:
  bool OnInit() override {
    auto* frame = new wxFrame(nullptr, wxID_ANY, "zz-floor", wxDefaultPosition, wxSize(1180, 800));
    frame->SetBackgroundColour(wxColour(8, 6, 15));
    auto* view = wxWebView::New(frame, wxID_ANY);
    view->Bind(wxEVT_WEBVIEW_LOADED, [](wxWebViewEvent&) {
      auto now = std::chrono::system_clock::now().time_since_epoch();
      std::printf("FLOOR loaded %lld\n",
                  static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count()));
      std::fflush(stdout);
    });
    view->SetPage("<!doctype html><html><body style=\"margin:0;background:#08060f\"></body></html>", "");
    frame->Show();
    return true;
  }
};

}  // namespace

wxIMPLEMENT_APP_NO_MAIN(Floor);

int main(int argc, char** argv) { return wxEntry(argc, argv); }
