/*
 * Defines and registers a GStreamer source element that reads asset addresses from files below one
 * scope folder. register_asset_source records the scope and registers the element type. Each
 * instance stores its URI through the URI handler interface; on start it resolves that URI against
 * the scope, opens the file without following links and records the file's size. Base-source fill
 * calls then read the requested ranges with pread, so seeking needs only the descriptor, and stop
 * closes it. The scope is process-wide and shared by every instance.
 */
#include "platform/web_process/asset_source.hpp"

#include "platform/asset_path/asset_path.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gst/base/gstbasesrc.h>
#include <gst/gst.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <string>

namespace web_process {
namespace {

// Set once, before the element type exists; read by every instance.
std::filesystem::path& scope() {
  static std::filesystem::path root;
  return root;
}

// Playback reads the file in steps of this size when it pushes.
constexpr guint kBlockSize = 64 * 1024;

struct AssetSrc {
  GstBaseSrc parent;
  gchar* uri;  // guarded by the object lock
  // fd is -1 and size 0 until start succeeds; stop returns both to those values.
  int fd;
  guint64 size;
};

struct AssetSrcClass {
  GstBaseSrcClass parent_class;
};

GType asset_src_get_type();
void asset_src_uri_handler_init(gpointer iface, gpointer);

#define VELMORA_ASSET_SRC(obj) (reinterpret_cast<AssetSrc*>(obj))

G_DEFINE_TYPE_WITH_CODE(AssetSrc, asset_src, GST_TYPE_BASE_SRC,
                        G_IMPLEMENT_INTERFACE(GST_TYPE_URI_HANDLER, asset_src_uri_handler_init))

GstStaticPadTemplate src_template = GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);

void asset_src_finalize(GObject* object) {
  g_free(VELMORA_ASSET_SRC(object)->uri);
  G_OBJECT_CLASS(asset_src_parent_class)->finalize(object);
}

// The URI is copied under the object lock so that a concurrent uri_set cannot free it while it is
// read; a null URI becomes an empty string.
std::string current_uri(AssetSrc* self) {
  GST_OBJECT_LOCK(self);
  std::string uri = self->uri ? self->uri : "";
  GST_OBJECT_UNLOCK(self);
  return uri;
}

gboolean asset_src_start(GstBaseSrc* base) {
  auto* self = VELMORA_ASSET_SRC(base);
  const std::string uri = current_uri(self);
  auto url_path = shell::asset_url_path(uri);
  // An address that asset_url_path rejects carries its error into path, so both failures end in
  // the same NOT_FOUND element error.
  auto path = url_path ? shell::resolve_asset_path(*url_path, scope())
                       : common::Result<std::filesystem::path>(url_path.error());
  if (!path) {
    GST_ELEMENT_ERROR(self, RESOURCE, NOT_FOUND, ("%s", path.error().c_str()), (nullptr));
    return FALSE;
  }
  // The path is canonical: a link put in its place since the check is not followed.
  const int fd = ::open(path->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  struct stat info {};
  // fstat runs on the open descriptor, so the file checked as regular is the same file that is
  // read.
  if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    const std::string cause = fd < 0 ? g_strerror(errno) : "not a regular file";
    // The descriptor is closed here only when open succeeded but the regular-file check failed.
    if (fd >= 0) ::close(fd);
    GST_ELEMENT_ERROR(self, RESOURCE, OPEN_READ, ("Failed to open the asset %s: %s", path->c_str(), cause.c_str()),
                      (nullptr));
    return FALSE;
  }
  self->fd = fd;
  // The size is taken once at start; fill clamps every read to it even if the file grows later.
  self->size = static_cast<guint64>(info.st_size);
  return TRUE;
}

gboolean asset_src_stop(GstBaseSrc* base) {
  auto* self = VELMORA_ASSET_SRC(base);
  // Stop may follow a failed start, in which case fd is -1 and nothing is closed.
  if (self->fd >= 0) ::close(self->fd);
  self->fd = -1;
  self->size = 0;
  return TRUE;
}

gboolean asset_src_get_size(GstBaseSrc* base, guint64* size) {
  auto* self = VELMORA_ASSET_SRC(base);
  if (self->fd < 0) return FALSE;
  *size = self->size;
  return TRUE;
}

gboolean asset_src_is_seekable(GstBaseSrc*) { return TRUE; }

GstFlowReturn asset_src_fill(GstBaseSrc* base, guint64 offset, guint length, GstBuffer* buffer) {
  auto* self = VELMORA_ASSET_SRC(base);
  if (offset >= self->size) return GST_FLOW_EOS;
  GstMapInfo map;
  if (!gst_buffer_map(buffer, &map, GST_MAP_WRITE)) return GST_FLOW_ERROR;
  // Reads the smallest of the request, the mapped buffer and the bytes left; for example, size
  // 100000 at offset 65536 with length 65536 reads 34464 bytes.
  const gsize wanted = std::min<guint64>({length, map.size, self->size - offset});
  gsize done = 0;
  int cause = 0;
  while (done < wanted) {
    const ssize_t n = ::pread(self->fd, map.data + done, wanted - done, static_cast<off_t>(offset + done));
    // An interrupted pread is retried and not counted as an error.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) cause = errno;
    if (n <= 0) break;  // an error, or the file got shorter
    done += static_cast<gsize>(n);
  }
  gst_buffer_unmap(buffer, &map);
  // A read error after some bytes arrived still returns those bytes; only an error with nothing
  // read becomes an element error.
  if (done == 0 && cause != 0) {
    GST_ELEMENT_ERROR(self, RESOURCE, READ, ("Failed to read the asset: %s", g_strerror(cause)), (nullptr));
    return GST_FLOW_ERROR;
  }
  // Nothing read and no error means the file shrank below the recorded size, so the stream ends.
  if (done == 0) return GST_FLOW_EOS;
  // The buffer is trimmed to the bytes actually read and stamped with their byte range in the
  // file.
  gst_buffer_resize(buffer, 0, static_cast<gssize>(done));
  GST_BUFFER_OFFSET(buffer) = offset;
  GST_BUFFER_OFFSET_END(buffer) = offset + done;
  return GST_FLOW_OK;
}

void asset_src_class_init(AssetSrcClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = asset_src_finalize;
  auto* element = GST_ELEMENT_CLASS(klass);
  gst_element_class_add_static_pad_template(element, &src_template);
  gst_element_class_set_static_metadata(element, "Velmora asset source", "Source/File",
                                        "Reads a file below the application's data folder", "Velmora");
  auto* base = GST_BASE_SRC_CLASS(klass);
  base->start = asset_src_start;
  base->stop = asset_src_stop;
  base->get_size = asset_src_get_size;
  base->is_seekable = asset_src_is_seekable;
  base->fill = asset_src_fill;
}

void asset_src_init(AssetSrc* self) {
  self->uri = nullptr;
  self->fd = -1;
  self->size = 0;
  // Sets the default push block size to kBlockSize.
  gst_base_src_set_blocksize(GST_BASE_SRC(self), kBlockSize);
}

GstURIType uri_type(GType) { return GST_URI_SRC; }

const gchar* const* uri_protocols(GType) {
  static const gchar* const protocols[] = {shell::kAssetScheme, nullptr};
  return protocols;
}

gchar* uri_get(GstURIHandler* handler) {
  auto* self = VELMORA_ASSET_SRC(handler);
  GST_OBJECT_LOCK(self);
  gchar* uri = g_strdup(self->uri);
  GST_OBJECT_UNLOCK(self);
  return uri;
}

gboolean uri_set(GstURIHandler* handler, const gchar* uri, GError** error) {
  auto* self = VELMORA_ASSET_SRC(handler);
  // The URI cannot change while paused or playing, because start has already opened the file for
  // the old URI.
  if (GST_STATE(self) == GST_STATE_PLAYING || GST_STATE(self) == GST_STATE_PAUSED) {
    g_set_error(error, GST_URI_ERROR, GST_URI_ERROR_BAD_STATE, "The asset source is already open");
    return FALSE;
  }
  // Only addresses that asset_url_path accepts are stored; the scope check waits until start.
  if (uri == nullptr || !shell::asset_url_path(uri)) {
    g_set_error(error, GST_URI_ERROR, GST_URI_ERROR_BAD_URI, "Not an asset address");
    return FALSE;
  }
  GST_OBJECT_LOCK(self);
  g_free(self->uri);
  self->uri = g_strdup(uri);
  GST_OBJECT_UNLOCK(self);
  return TRUE;
}

void asset_src_uri_handler_init(gpointer iface, gpointer) {
  auto* handler = static_cast<GstURIHandlerInterface*>(iface);
  handler->get_type = uri_type;
  handler->get_protocols = uri_protocols;
  handler->get_uri = uri_get;
  handler->set_uri = uri_set;
}

}  // namespace

common::Status register_asset_source(const std::filesystem::path& scope_root) {
  // The mutex makes the check and the set of the scope one step for concurrent callers.
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  if (!gst_is_initialized()) return common::fail("Failed to register the asset source: GStreamer is not initialised");
  if (!scope().empty()) {
    // A repeat call with the same folder succeeds without registering the element again.
    if (scope() == scope_root) return {};
    return common::fail("Failed to register the asset source: another folder is already served");
  }
  // The scope is set before the type is registered, so every instance created afterwards sees it.
  scope() = scope_root;
  if (!gst_element_register(nullptr, kAssetSourceName, GST_RANK_PRIMARY, asset_src_get_type())) {
    // The scope is cleared on failure, so a later call may try again with any folder.
    scope().clear();
    return common::fail("Failed to register the asset source with GStreamer");
  }
  return {};
}

}  // namespace web_process
