/*
 * Shows a fixed-size modal box with logo, product name, version and comments. The constructor
 * builds the layout with provisional texts; showEvent() then centres the box on the screen and
 * calls onShown(), which reads the version data of the running program's file and replaces the
 * texts. The two bold labels get their final horizontal position only there, because it depends on
 * the width of the text.
 */
#include "shared/widgets/AboutBox.h"

#include "shared/core/UserError.h"
#include "shared/core/VersionInfo.h"
#include "shared/widgets/MessageBoxes.h"

#include <QCoreApplication>
#include <QFont>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>

// The logo lives in this static library; its resource must be registered by hand.
static void initAboutResources()
{
    // The macro declares a function of its own, so this helper must stay outside any namespace.
    Q_INIT_RESOURCE(AboutBox);
}

QIcon AboutBox::programIcon()
{
    initAboutResources();
    return QIcon(QStringLiteral(":/about/logo.png"));
}

namespace {

// Pixels. Positions of the logo and labels count from the panel's corner, not the dialog's; the
// comments end at 136 + 36 = 172, inside the panel height of 180.
constexpr int kDialogWidth = 298;
constexpr int kDialogHeight = 236;
constexpr int kMargin = 8;
constexpr int kPanelHeight = 180;
constexpr int kLogoSize = 64;
constexpr int kLogoTop = 12;
constexpr int kProductNameTop = 86;
constexpr int kVersionTop = 110;
constexpr int kCommentsTop = 136;
constexpr int kCommentsHeight = 36;
constexpr int kButtonWidth = 75;
constexpr int kButtonHeight = 25;

QLabel* boldLabel(QWidget* parent, const QString& name, const QString& text)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

} // namespace

AboutBox::AboutBox(QWidget* parent, const QString& productName, const QString& comments)
    : QDialog(parent), m_programFile(QCoreApplication::applicationFilePath())
{
    initAboutResources();
    setObjectName(QStringLiteral("aboutBox"));
    setWindowTitle(QStringLiteral("About"));
    setFixedSize(kDialogWidth, kDialogHeight);
    setModal(true);

    const int panelWidth = kDialogWidth - 2 * kMargin;
    m_panel = new QFrame(this);
    m_panel->setObjectName(QStringLiteral("panel"));
    m_panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
    m_panel->setLineWidth(2);
    m_panel->setGeometry(kMargin, kMargin, panelWidth, kPanelHeight);

    m_logo = new QLabel(m_panel);
    m_logo->setObjectName(QStringLiteral("logo"));
    m_logo->setPixmap(QPixmap(QStringLiteral(":/about/logo.png")));
    m_logo->setScaledContents(true);
    m_logo->setGeometry((panelWidth - kLogoSize) / 2, kLogoTop, kLogoSize, kLogoSize);

    m_productName = boldLabel(m_panel, QStringLiteral("productName"), productName);
    m_productName->move(0, kProductNameTop);
    // Provisional text, which stays when onShown() cannot read the version.
    m_version = boldLabel(m_panel, QStringLiteral("version"), QStringLiteral("Version"));
    m_version->move(0, kVersionTop);

    m_comments = new QLabel(comments, m_panel);
    m_comments->setObjectName(QStringLiteral("comments"));
    m_comments->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_comments->setWordWrap(true);
    m_comments->setGeometry(kMargin, kCommentsTop, panelWidth - 2 * kMargin, kCommentsHeight);

    m_ok = new QPushButton(QStringLiteral("&OK"), this);
    m_ok->setObjectName(QStringLiteral("okButton"));
    m_ok->setDefault(true);
    // The button starts at 8 + 180 + 8 = 196 and ends at 221, which leaves 15 pixels below it in
    // the dialog height of 236.
    m_ok->setGeometry((kDialogWidth - kButtonWidth) / 2, kMargin + kPanelHeight + kMargin, kButtonWidth, kButtonHeight);
    // Escape closes a QDialog through reject(); OK is therefore the cancel button as well.
    connect(m_ok, &QPushButton::clicked, this, &QDialog::accept);
}

AboutBox::~AboutBox() = default;

// An empty description keeps the product name given to the constructor. If readVersionInfo()
// throws, the rest is skipped and showEvent() reports the error.
void AboutBox::onShown()
{
    VersionInfo info;
    readVersionInfo(m_programFile, info);
    m_version->setText(QStringLiteral("Version ") + info.fileVersion);
    if (!info.fileDescription.isEmpty())
        m_productName->setText(info.fileDescription);

    const int panelWidth = m_panel->width();
    for (QLabel* label : {m_productName, m_version}) {
        // The label must take the size of its new text before its width is used: one 100 wide in
        // the 282 wide panel moves to x = 91.
        label->adjustSize();
        label->move((panelWidth - label->width()) / 2, label->y());
    }
}

void AboutBox::showEvent(QShowEvent* event)
{
    // Spontaneous events come from the window system, for instance when a minimised window is
    // restored; the box then keeps its place and texts.
    if (!event->spontaneous()) {
        if (const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen())
            move(screen->availableGeometry().center() - rect().center());
        try {
            onShown();
        } catch (const std::exception& e) {
            // An exception must not cross Qt's event loop; the error goes to the program's error display.
            m_dialogs->showError(errorText(e));
        }
    }
    QDialog::showEvent(event);
}
