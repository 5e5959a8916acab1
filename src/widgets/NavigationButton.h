#pragma once

#include <QPixmap>
#include <QWidget>

class TImageList;

// An owner-drawn entry of the main window's navigation panel. It has no hover
// effect and repaints only when a property really changes. It is reached with
// Tab like a button, the arrow keys move between the entries of its panel,
// Space or Enter chooses it, and a dotted frame shows the focus.
class TSSHNavigationButton : public QWidget
{
    Q_OBJECT

public:
    explicit TSSHNavigationButton(QWidget *AOwner = nullptr);

    QString Caption() const { return FCaption; }
    void SetCaption(const QString &caption);
    int Tag() const { return FTag; }
    void SetTag(int tag) { FTag = tag; }

    const TImageList *Images() const { return FImages; }
    void SetImages(const TImageList *images);
    int ImageIndex() const { return FImageIndex; }
    void SetImageIndex(int index);
    bool Active() const { return FActive; }
    void SetActive(bool active);

    // The icon from a PNG resource of the program; it then wins over Images.
    // False when there is no such resource (the old icon is dropped either way).
    bool LoadPngResource(const QString &AResourceName);

    // What a click does: the keyboard and assistive technology press it this way.
    void Click();

signals:
    void Clicked(TSSHNavigationButton *button);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    const TImageList *FImages = nullptr;
    int FImageIndex = -1;
    bool FActive = false;
    QPixmap FPngImage;
    QString FCaption;
    int FTag = 0;
};
