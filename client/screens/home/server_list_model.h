#pragma once

// The server list as the screens show it: one row per server in the order
// the service returned them, with the naming and flag data precomputed.

#include <QAbstractListModel>
#include <QList>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

#include "connection/connection_status.h"

namespace tarlix {

class ServerListModel : public QAbstractListModel {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("Provided by HomeController")
  Q_PROPERTY(int count READ count NOTIFY countChanged)

 public:
  enum Role {
    IdRole = Qt::UserRole + 1,
    DisplayNameRole,
    CountryRole,
    SelectedRole,
    FlagUrlRole,
    FlagEmojiRole,
    HasCountryCodeRole,
  };

  explicit ServerListModel(QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  int count() const { return int(servers_.size()); }
  const QList<ServerEntry>& servers() const { return servers_; }
  void setServers(QList<ServerEntry> servers);

  // Marks the server whose id equals the given id exactly; none or an empty
  // (after trimming) id marks nothing.
  void setSelectedId(const std::optional<QString>& id);

  // The server with that id, if listed.
  std::optional<ServerEntry> find(const QString& id) const;

 signals:
  void countChanged();

 private:
  QList<ServerEntry> servers_;
  std::optional<QString> selectedId_;
};

}  // namespace tarlix
