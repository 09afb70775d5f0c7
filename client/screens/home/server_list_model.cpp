/*
 * Serves a held list of server entries to views, working out names and flags from each entry when
 * a view asks. A new list resets the whole model, while a new selection refreshes one role. The
 * selected id is kept apart from the list, so the mark outlives a list change and shows again once
 * that id is listed.
 */
#include "screens/home/server_list_model.h"

#include "connection/country_naming.h"

namespace tarlix {

ServerListModel::ServerListModel(QObject* parent) : QAbstractListModel(parent) {}

int ServerListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count(); }

QVariant ServerListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() < 0 || index.row() >= servers_.size()) return {};
  const ServerEntry& s = servers_.at(index.row());
  switch (role) {
    case IdRole: return s.id;
    case Qt::DisplayRole:
    case DisplayNameRole: return serverDisplayName(s.name, s.country);
    case CountryRole: return s.country;
    case SelectedRole: {
      // A blank id means no selection, yet the comparison takes the id untrimmed: " a1" does not
      // mark the server "a1".
      const bool any = selectedId_ && !selectedId_->trimmed().isEmpty();
      return any && s.id == *selectedId_;
    }
    case FlagUrlRole: return countryFlagUrl(s.country).value_or(QString());
    case FlagEmojiRole: return countryFlagEmoji(s.country).value_or(QString());
    case HasCountryCodeRole: return countryIso2(s.country).has_value();
    default: return {};
  }
}

QHash<int, QByteArray> ServerListModel::roleNames() const {
  return {{IdRole, "serverId"},           {DisplayNameRole, "displayName"}, {CountryRole, "country"},
          {SelectedRole, "selected"},      {FlagUrlRole, "flagUrl"},         {FlagEmojiRole, "flagEmoji"},
          {HasCountryCodeRole, "hasCountryCode"}};
}

void ServerListModel::setServers(QList<ServerEntry> servers) {
  if (servers == servers_) return;
  // Taken before the move overwrites the old list; swapping 3 servers for 3 others resets without
  // countChanged().
  const bool countChange = servers.size() != servers_.size();
  beginResetModel();
  servers_ = std::move(servers);
  endResetModel();
  if (countChange) emit countChanged();
}

void ServerListModel::setSelectedId(const std::optional<QString>& id) {
  if (id == selectedId_) return;
  selectedId_ = id;
  // Both the row losing the mark and the one gaining it change, so the whole range is announced.
  if (!servers_.isEmpty()) emit dataChanged(index(0), index(count() - 1), {SelectedRole});
}

std::optional<ServerEntry> ServerListModel::find(const QString& id) const {
  for (const ServerEntry& s : servers_) {
    if (s.id == id) return s;
  }
  return std::nullopt;
}

}  // namespace tarlix
