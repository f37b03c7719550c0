// The host's side of the plugin's pages, for the Windows build: an options
// window and a details window that create each page the plugin adds as a
// child dialog and talk to it as the messenger does, and the language pack's
// "LangPack/TranslateDialog". A window belongs to one host: the process-wide
// one of the dialog tests or a messenger profile's.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "host/host_link.h"
#include "standin/host_standin.h"

namespace standin {

// Registers "LangPack/TranslateDialog" with the host (again after every
// Host::reset), translating through the host's "LangPack/TranslateString".
// A messenger profile has its own.
void installPageHost(Host& host);

// A page record as the plugin handed it over, its texts copied.
struct AddedPage {
    pellomar::PageRecord record;
    std::string title;
    std::string group;
};

// What both windows share: the pages the plugin added to this window.
class PageWindow {
  public:
    PageWindow(const PageWindow&) = delete;
    PageWindow& operator=(const PageWindow&) = delete;
    virtual ~PageWindow();

    HWND window() const { return window_; }
    const std::vector<AddedPage>& added() const { return added_; }
    std::size_t pageCount() const { return pages_.size(); }
    // The page dialog of the n-th added page (null when it could not be made).
    HWND page(std::size_t n) const { return n < pages_.size() ? pages_[n] : nullptr; }
    HWND page(const std::string& title) const;
    // Brings the window to the front with the n-th page showing.
    void show(std::size_t n);
    // The same with the page of that title; false when there is none.
    bool show(const std::string& title);

    // The host whose pages these are.
    Host& host() const { return host_; }

    // Internal: the window's own messages.
    virtual LRESULT handle(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

  protected:
    PageWindow(Host& host, const char* caption);
    // Fires the event with this window as its word, then makes every page
    // added, with createParameter as WM_INITDIALOG's long parameter. While
    // the event runs, the host's addService (".../AddPage") adds the pages
    // handed over with this window's word to this window, after the service
    // the host had there before (a messenger profile's, which keeps a copy of
    // every record) has seen each record.
    void collectPages(const char* event, const char* addService, HostWord eventLong,
                      LPARAM createParameter);
    // Places the pages right of the page list and the buttons below them.
    void layout(const std::vector<HWND>& buttons);

    Host& host_;
    HWND window_ = nullptr;
    HWND pageList_ = nullptr;
    std::vector<AddedPage> added_;
    std::vector<HWND> pages_;
    std::size_t shown_ = 0;
};

// The messenger's options dialog: OK, Cancel and Apply below the pages.
// Apply is enabled when a page reports a change (PSM_CHANGED to its parent);
// Apply and OK send every page the Apply notification, OK and Cancel close.
class OptionsWindow : public PageWindow {
  public:
    // Fires the host's "Opt/Initialise" and makes the pages added.
    explicit OptionsWindow(Host& host = Host::current());

    HWND okButton() const { return ok_; }
    HWND cancelButton() const { return cancel_; }
    HWND applyButton() const { return apply_; }
    bool applyEnabled() const { return IsWindowEnabled(apply_) != FALSE; }
    // PSM_CHANGED messages received so far.
    int changeReports() const { return changeReports_; }
    // True once OK or Cancel closed the window.
    bool closed() const { return window_ == nullptr; }

    LRESULT handle(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;

  private:
    void applyPages();

    HWND ok_ = nullptr;
    HWND cancel_ = nullptr;
    HWND apply_ = nullptr;
    int changeReports_ = 0;
};

// The messenger's details window of a contact (0: the user's own details).
// Each page is made with the contact handle as its creation parameter and
// then told to show that contact's data (notification code 1, the handle in
// the word after the header).
class DetailsWindow : public PageWindow {
  public:
    explicit DetailsWindow(ContactHandle contact, Host& host = Host::current());
    // Tells every page again to show the contact's data.
    void refresh();

  private:
    ContactHandle contact_;
};

// Handles the messages waiting for this thread's windows.
void pumpMessages();

} // namespace standin
