#pragma once
// A run as the views read `App.runs.run`, scripted by a view test: a list model of cards whose
// rows change in place on each tick, and the run's own figures. Statuses and phases are case
// names ("running", "copying").
#include <QAbstractListModel>
#include <QVariantList>
#include <QVariantMap>

class FakeCardList : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;
    static const QStringList &roles();

    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(m_cards.size()); }
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void setCards(const QList<QVariantMap> &cards);
    // Changes the named roles of one row; the row stays (a progress tick).
    void update(int row, const QVariantMap &changes);
    const QVariantMap &card(int row) const { return m_cards.at(row); }

private:
    QList<QVariantMap> m_cards;
};

class FakeRun : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject *cards READ cards CONSTANT)
    Q_PROPERTY(QVariantList backupDisks MEMBER backupDisks NOTIFY changed)
    Q_PROPERTY(int parallelism MEMBER parallelism NOTIFY changed)
    Q_PROPERTY(bool finished MEMBER finished NOTIFY changed)
    Q_PROPERTY(bool cancelling MEMBER cancelling NOTIFY changed)
    Q_PROPERTY(bool redistribution MEMBER redistribution NOTIFY changed)
    Q_PROPERTY(double fraction MEMBER fraction NOTIFY changed)
    Q_PROPERTY(double speed MEMBER speed NOTIFY changed)
    Q_PROPERTY(QVariant eta MEMBER eta NOTIFY changed)
    // The records of the cards that have one, the cards' error texts, and whether every card
    // completed.
    Q_PROPERTY(QVariantList results MEMBER results NOTIFY changed)
    Q_PROPERTY(QStringList errors MEMBER errors NOTIFY changed)
    Q_PROPERTY(bool allGood MEMBER allGood NOTIFY changed)
    // Not all good only because verified cards' records are not on disk.
    Q_PROPERTY(bool onlyUnsaved MEMBER onlyUnsaved NOTIFY changed)
    Q_PROPERTY(QString unsavedWhy MEMBER unsavedWhy NOTIFY changed)
    Q_PROPERTY(QStringList silence MEMBER silence NOTIFY changed)
public:
    using QObject::QObject;
    QObject *cards() { return &cardList; }
    // After changing the plain members.
    void notify() { Q_EMIT changed(); }

    FakeCardList cardList;
    QVariantList backupDisks;
    int parallelism = 1;
    bool finished = false, cancelling = false, redistribution = false;
    double fraction = 0, speed = 0;
    QVariant eta;
    QVariantList results;
    QStringList errors;
    bool allGood = true;
    bool onlyUnsaved = false;
    QString unsavedWhy;
    QStringList silence;   // a line for each drive that keeps silent

Q_SIGNALS:
    void changed();
};

// One card as the run lists it, with the figures of its last progress snapshot.
QVariantMap fakeCard(const QString &name, const QString &status, const QString &phase, double fraction,
                     const QVariantMap &more = {});
