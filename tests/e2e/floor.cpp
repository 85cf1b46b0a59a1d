// The floor of the stack the application stands on: one wxWidgets window with
// a wxWidgets web view showing a dark page, nothing else. The end-to-end runs
// measure it beside the application, so the application's figures can be read
// as ratios to what the toolkit and the web engine cost on their own.
//
// The page is empty, or, as the environment asks:
//   ZZ_FLOOR_STREAM=<file>   appends the texts of the file (one JSON string a
//                            line) to a growing page of plain paragraphs
//                            scrolled to its end, one
//                            every ZZ_FLOOR_GAP_MS (default 10), from 1 s after
//                            it has loaded; its title is "streamed" once done
//   ZZ_FLOOR_TEXT_BOX=1      a bare text box with the focus, at the top left
//
// Prints "FLOOR loaded <ms since the epoch>" on standard output once the page
// has loaded, and "FLOOR title <title>" when the page's title changes, after
// "FLOOR draws <n> <pixels>": the web view's draws since it loaded (draws.h).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <wx/webview.h>
#include <wx/wx.h>

#include "draws.h"

namespace {

long long now_ms() {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  return static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

std::string page() {
  const std::string head =
      "<!doctype html><html><body style=\"margin:0;background:#08060f;color:#e6e3f0;font:14px/1.6 sans-serif\">";
  if (const char* file = std::getenv("ZZ_FLOOR_STREAM")) {
    std::ifstream in(file);
    std::string texts, line;
    while (std::getline(in, line)) texts += (texts.empty() ? "" : ",") + line;
    const char* gap = std::getenv("ZZ_FLOOR_GAP_MS");
    return head +
           "<div id=m style=\"height:100vh;overflow-y:auto\"><div id=t style=\"white-space:pre-wrap;max-width:760px;"
           "margin:auto;padding:16px\"><div></div></div></div><script>var T=[" +
           texts + "],i=0,m=document.getElementById('m'),t=document.getElementById('t');" +
           // A paragraph of its own after a blank line, as a page of text would.
           "function go(){if(i>=T.length){document.title='streamed';return}var s=T[i++];t.lastChild.append(s);"
           "if(s.indexOf('\\n\\n')>=0)t.append(document.createElement('div'));m.scrollTop=m.scrollHeight;"
           "setTimeout(go," +
           std::to_string(gap ? std::atoi(gap) : 10) + ")}setTimeout(go,1000)</script></body></html>";
  }
  if (std::getenv("ZZ_FLOOR_TEXT_BOX"))
    return head + "<textarea autofocus style=\"margin:16px;width:600px;height:120px\"></textarea></body></html>";
  return head + "</body></html>";
}

class Floor : public wxApp {
 public:
  bool OnInit() override {
    auto* frame = new wxFrame(nullptr, wxID_ANY, "zz-floor", wxDefaultPosition, wxSize(1180, 800));
    frame->SetBackgroundColour(wxColour(8, 6, 15));
    auto* view = wxWebView::New(frame, wxID_ANY);
    e2e_draws::watch();
    view->Bind(wxEVT_WEBVIEW_LOADED, [](wxWebViewEvent&) {
      e2e_draws::take();
      std::printf("FLOOR loaded %lld\n", now_ms());
      std::fflush(stdout);
    });
    view->Bind(wxEVT_WEBVIEW_TITLE_CHANGED, [](wxWebViewEvent& e) {
      auto drawn = e2e_draws::take();
      std::printf("FLOOR draws %ld %.0f\n", drawn.draws, drawn.pixels);
      std::printf("FLOOR title %s\n", e.GetString().utf8_str().data());
      std::fflush(stdout);
    });
    view->SetPage(page(), "");
    frame->Show();
    return true;
  }
};

}  // namespace

wxIMPLEMENT_APP_NO_MAIN(Floor);

int main(int argc, char** argv) { return wxEntry(argc, argv); }
