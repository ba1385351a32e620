/*
 * Builds and drives the status window. The constructor lays out two panels, the sync status with
 * its activity bar and the folder job part with its own bar and a cancel button. It hides the job
 * part and places the window near the lower right of its display. runTimer polls the runner's
 * status line and pulses or hides the bar, while the offline job calls show, fill and hide the job
 * part. After each change in size, fitToContent redoes the layout and keeps the window inside the
 * work area; the close box hides the window unless the application is exiting.
 */
#include "WxActivityStatus.h"

#include "WxEscapeCloses.h"

#include "WxDialogText.h"

#include "DesktopRunner.h"
#include "WxSyncApp.h"
#include "WxUtf8.h"

#include <wx/artprov.h>
#include <wx/bmpbuttn.h>
#include <wx/display.h>
#include <wx/gauge.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/statline.h>
#include <wx/stattext.h>

namespace {

// Starting text of both status labels: a row of 80 dots, looked up in the translations.
const wxString placeholder()
{
    return wxGetTranslation(wxString(80, '.'));
}

// A pulsed bar animates on every frame of the display, hidden or not, for as long as it stays in
// activity mode: a value ends that mode, so a window left open at rest costs nothing.
void stopPulse(wxGauge* gauge)
{
    gauge->SetValue(0);
}

// Bold 11-point sans-serif font for the two panel headings.
wxFont headingFont()
{
    return wxFont(11, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD, false, wxEmptyString);
}

} // namespace

WxActivityStatus::WxActivityStatus(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                                   const wxSize& size, long style,
                                   std::function<Ombrix::Sync::DesktopRunner*()> runner, std::function<bool()> exiting)
    : wxDialog(parent, id, title, pos, size, style), runner_(std::move(runner)), exiting_(std::move(exiting))
{
    auto* top = new wxBoxSizer(wxVERTICAL);

    m_syncPanel = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    auto* syncSizer = new wxBoxSizer(wxVERTICAL);
    m_syncTitle = WxDialogText::inFont(m_syncPanel, _("Sync Status"), headingFont());
    syncSizer->Add(m_syncTitle, 0, wxALL, 5);
    // A fixed width of 400 with no auto-resize: a long status is cut in the middle with an
    // ellipsis instead of widening the window.
    m_syncStatusText = new wxStaticText(m_syncPanel, wxID_ANY, placeholder(), wxDefaultPosition, wxSize(400, -1),
                                        wxST_NO_AUTORESIZE | wxST_ELLIPSIZE_MIDDLE);
    syncSizer->Add(m_syncStatusText, 0, wxALL | wxEXPAND, 5);
    auto* syncGaugeRow = new wxBoxSizer(wxHORIZONTAL);
    m_syncGauge = new wxGauge(m_syncPanel, wxID_ANY, 100, wxDefaultPosition, wxSize(350, -1), wxGA_HORIZONTAL);
    m_syncGauge->SetValue(10);
    syncGaugeRow->Add(m_syncGauge, 0, wxALL | wxALIGN_CENTER_VERTICAL, 5);
    syncSizer->Add(syncGaugeRow, 1, wxALL | wxEXPAND, 5);
    m_syncPanel->SetSizer(syncSizer);
    top->Add(m_syncPanel, 0, wxALL | wxEXPAND, 5);

    m_offlinePanel = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    auto* offlineSizer = new wxBoxSizer(wxVERTICAL);
    m_offlineLine = new wxStaticLine(m_offlinePanel, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxLI_HORIZONTAL);
    offlineSizer->Add(m_offlineLine, 0, wxALL | wxEXPAND, 5);
    m_offlineTitle = WxDialogText::inFont(m_offlinePanel, _("Backup Status"), headingFont());
    offlineSizer->Add(m_offlineTitle, 0, wxALL, 5);
    m_offlineText = new wxStaticText(m_offlinePanel, wxID_ANY, placeholder(), wxDefaultPosition, wxSize(400, -1),
                                     wxST_NO_AUTORESIZE | wxST_ELLIPSIZE_MIDDLE);
    offlineSizer->Add(m_offlineText, 0, wxALL | wxEXPAND, 5);
    auto* offlineGaugeRow = new wxBoxSizer(wxHORIZONTAL);
    m_offlineGauge = new wxGauge(m_offlinePanel, wxID_ANY, 100, wxDefaultPosition, wxSize(350, -1), wxGA_HORIZONTAL);
    m_offlineGauge->SetValue(10);
    offlineGaugeRow->Add(m_offlineGauge, 0, wxALL | wxALIGN_CENTER_VERTICAL, 5);
    // The id ties this button to OnCancelOfflineJob below, and the binding reacts to this id
    // alone.
    m_offlineCancel = new wxBitmapButton(m_offlinePanel, ID_CANCEL_JOB, wxArtProvider::GetBitmap(wxART_CLOSE, wxART_BUTTON),
                                         wxDefaultPosition, wxDefaultSize, wxBU_AUTODRAW);
    offlineGaugeRow->Add(m_offlineCancel, 0, wxALL | wxALIGN_CENTER_VERTICAL, 5);
    offlineSizer->Add(offlineGaugeRow, 1, wxALL | wxEXPAND, 5);
    m_offlinePanel->SetSizer(offlineSizer);
    top->Add(m_offlinePanel, 0, wxALL | wxEXPAND, 5);

    SetSizer(top);
    Bind(wxEVT_CLOSE_WINDOW, &WxActivityStatus::OnCloseWindow, this);
    WxEscapeCloses::install(this);
    Bind(wxEVT_BUTTON, &WxActivityStatus::OnCancelOfflineJob, this, ID_CANCEL_JOB);

    // The job part is hidden before the first fit, so the window starts at the size of the sync
    // part alone.
    OnInit();
    GetSizer()->Fit(this);
    placeInWorkArea(true);
}

WxActivityStatus::~WxActivityStatus()
{
    // The application object may already be gone when this runs. The slot is cleared only while it
    // still points to this window.
    if (wxTheApp && wxGetApp().m_statusWindow == this)
        wxGetApp().m_statusWindow = nullptr;
}

void WxActivityStatus::OnInit()
{
    m_offlinePanel->Hide();
    Layout();
    GetSizer()->Fit(this);
}

void WxActivityStatus::fitToContent()
{
    Layout();
    GetSizer()->Fit(this);
    placeInWorkArea(false);
}

void WxActivityStatus::placeInWorkArea(bool initial)
{
    // With no display known, the window is only centred, and only on the first placement.
    if (wxDisplay::GetCount() == 0) {
        if (initial)
            Centre();
        return;
    }
    // Uses the display the window is on, or the first display when none matches.
    int index = wxDisplay::GetFromWindow(this);
    if (index == wxNOT_FOUND)
        index = 0;
    const wxRect area = wxDisplay(static_cast<unsigned>(index)).GetClientArea();
    const wxSize size = GetSize();
    wxPoint at = GetPosition();
    if (initial)
        at = wxPoint(area.GetRight() + 1 - GetClientSize().GetWidth() - 50, area.GetBottom() + 1 - 300);
    // Inside the work area whatever the panel, the task bars and the screen size.
    at.x = std::max(area.GetLeft(), std::min(at.x, area.GetRight() + 1 - size.GetWidth()));
    // Example: a window 350 high in that area may start at most at 1080 − 350 = 730, so 780
    // becomes 730. The max comes last, so a window taller than the area keeps its top edge at the
    // area's top.
    at.y = std::max(area.GetTop(), std::min(at.y, area.GetBottom() + 1 - size.GetHeight()));
    // The window is moved only when the position actually changed.
    if (at != GetPosition())
        Move(at);
}

void WxActivityStatus::runTimer()
{
    auto* runner = runner_ ? runner_() : nullptr;
    if (!runner)
        return;
    const std::string status = runner->getSyncStatus();
    const auto shown = statusLine_.update(status);
    // When update gives no text, the label and the bar are left as they are.
    if (!shown)
        return;
    m_syncStatusText->SetLabelText(WxUtf8::from(*shown));
    // The idle test uses the engine's raw status, not the text shown.
    if (status == Ombrix::Sync::StatusLineText::IDLE) {
        // The bar leaves activity mode before it is hidden, so it stops animating.
        stopPulse(m_syncGauge);
        m_syncGauge->Hide();
    } else {
        m_syncGauge->Show();
        m_syncGauge->Pulse();
        // Counts the pulses, which activityBarMoves reports.
        ++syncPulses_;
        fitToContent();
    }
}

void WxActivityStatus::initOfflineJob(const std::string& title, int range)
{
    m_offlinePanel->Show();
    m_offlineTitle->SetLabelText(WxUtf8::from(title));
    m_offlineText->SetLabelText(wxEmptyString);
    // A range below 1 becomes 1; for example, a job of 0 steps gets range 1.
    m_offlineGauge->SetRange(std::max(range, 1));
    m_offlineGauge->SetValue(0);
    fitToContent();
}

void WxActivityStatus::updateOfflineJob(const std::string& detail, int value)
{
    m_offlineText->SetLabelText(WxUtf8::from(detail));
    // The value is kept within 0 to the range; with a range of 100, 150 shows as 100 and −5 as 0.
    m_offlineGauge->SetValue(std::clamp(value, 0, m_offlineGauge->GetRange()));
}

void WxActivityStatus::pulseOfflineJob(const std::string& detail)
{
    m_offlineText->SetLabelText(WxUtf8::from(detail));
    m_offlineGauge->Pulse();
}

void WxActivityStatus::closeOfflineJob()
{
    // The job bar leaves activity mode before its panel is hidden, as after pulseOfflineJob it
    // would go on animating.
    stopPulse(m_offlineGauge);
    m_offlinePanel->Hide();
    fitToContent();
}

void WxActivityStatus::OnCancelOfflineJob(wxCommandEvent&)
{
    // The job part closes first; the runner's jobs are cleared only when a runner is there.
    closeOfflineJob();
    if (auto* runner = runner_ ? runner_() : nullptr)
        runner->clearAllOfflineJobs();
}

void WxActivityStatus::OnCloseWindow(wxCloseEvent&)
{
    // During the exit the window is destroyed; at any other time it is only hidden, so the single
    // instance lives on.
    if (exiting_ && exiting_())
        Destroy();
    else
        Show(false);
}

wxString WxActivityStatus::statusLabel() const
{
    return m_syncStatusText->GetLabelText();
}

bool WxActivityStatus::activityBarShown() const
{
    return m_syncGauge->IsShown();
}

bool WxActivityStatus::jobPartShown() const
{
    return m_offlinePanel->IsShown();
}

wxString WxActivityStatus::jobTitle() const
{
    return m_offlineTitle->GetLabelText();
}

wxString WxActivityStatus::jobDetail() const
{
    return m_offlineText->GetLabelText();
}

int WxActivityStatus::jobGaugeValue() const
{
    return m_offlineGauge->GetValue();
}

int WxActivityStatus::jobGaugeRange() const
{
    return m_offlineGauge->GetRange();
}
