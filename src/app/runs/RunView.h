#pragma once
// The run as the views read `App.runs.run`: its cards as a list model whose rows change in place on
// each progress tick, and the run's own figures. Statuses and phases are case names.
#include <QAbstractListModel>
#include <QVariantList>

#include "RunState.h"

class RunCardList : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;
    static const QStringList &roles();

    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(m_cards.size()); }
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    // Same cards: the rows that changed say so; other cards: the list starts afresh.
    void setCards(const std::vector<CardRunState> &cards);

private:
    std::vector<QVariantMap> m_cards;
    std::vector<QUuid> m_ids;
};

class RunView : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject *cards READ cards CONSTANT)
    Q_PROPERTY(QVariantList backupDisks READ backupDisks NOTIFY changed)
    Q_PROPERTY(int parallelism READ parallelism NOTIFY changed)
    Q_PROPERTY(bool finished READ finished NOTIFY changed)
    Q_PROPERTY(bool cancelling READ cancelling NOTIFY changed)
    Q_PROPERTY(bool redistribution READ redistribution NOTIFY changed)
    Q_PROPERTY(double fraction READ fraction NOTIFY changed)
    Q_PROPERTY(double speed READ speed NOTIFY changed)
    Q_PROPERTY(QVariant eta READ eta NOTIFY changed)   // seconds, or null
    // The records of the cards that have one, in card order, as recordListValue() gives them
    // (the files the result screen shows, however many the card holds); a verified card's
    // record counts as saved once the card is completed.
    Q_PROPERTY(QVariantList results READ results NOTIFY changed)
    Q_PROPERTY(QStringList errors READ errors NOTIFY changed)
    Q_PROPERTY(bool allGood READ allGood NOTIFY changed)
    Q_PROPERTY(bool onlyUnsaved READ onlyUnsaved NOTIFY changed)
    // Why the first card whose record is not on disk is not: the record-not-saved sentence with
    // its cause; empty when every record is saved.
    Q_PROPERTY(QString unsavedWhy READ unsavedWhy NOTIFY changed)
    Q_PROPERTY(qint64 totalBytes READ totalBytes NOTIFY changed)
    // One line for each drive of the run that keeps silent ("NAME 没有响应").
    Q_PROPERTY(QStringList silence READ silence NOTIFY changed)
public:
    using QObject::QObject;
    void set(const RunState &run);
    QObject *cards() { return &m_cardList; }
    QVariantList backupDisks() const;
    int parallelism() const { return m_run.parallelism; }
    bool finished() const { return m_run.finished; }
    bool cancelling() const { return m_run.cancelling; }
    bool redistribution() const { return m_run.redistribution; }
    double fraction() const { return m_run.fraction(); }
    double speed() const { return m_run.speed(); }
    QVariant eta() const;
    QVariantList results() const { return m_results; }
    QStringList errors() const { return m_run.errors(); }
    bool allGood() const { return m_run.allGood(); }
    bool onlyUnsaved() const { return m_run.onlyUnsaved(); }
    QString unsavedWhy() const;
    qint64 totalBytes() const { return m_run.totalBytes(); }
    QStringList silence() const;

Q_SIGNALS:
    void changed();

private:
    RunState m_run;
    RunCardList m_cardList;
    // Made again only when a record or whether it is saved changes: the views read the list on
    // every change of the run.
    // With each, none when it counts as saved, else why not.
    std::vector<std::pair<RunRecord, std::optional<QString>>> m_shown;
    QVariantList m_results;
};
