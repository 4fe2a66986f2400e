"""The AppUserModelID that a shortcut (.lnk) carries in its property store,
read as the Shell Link format ([MS-SHLLINK]) and the serialized property
storage ([MS-PROPSTORE]) lay it out, for the installers' tests."""
import struct
import uuid

PROPERTY_STORE_BLOCK = 0xA0000009
APP_USER_MODEL = uuid.UUID("9F4C2855-9F79-4B39-A8D0-E1D42DE1D5F3")  # System.AppUserModel.ID is its property 5
VT_LPWSTR = 0x1F
HAS_ID_LIST, HAS_LINK_INFO, IS_UNICODE = 0x1, 0x2, 0x80
STRING_FLAGS = (0x4, 0x8, 0x10, 0x20, 0x40)  # name, relative path, working directory, arguments, icon location


def extra_blocks(data):
    """(signature, contents) of each extra data block after the link's strings."""
    flags = struct.unpack_from("<I", data, 0x14)[0]
    at = struct.unpack_from("<I", data, 0)[0]
    if flags & HAS_ID_LIST:
        at += 2 + struct.unpack_from("<H", data, at)[0]
    if flags & HAS_LINK_INFO:
        at += struct.unpack_from("<I", data, at)[0]
    for flag in STRING_FLAGS:
        if flags & flag:
            at += 2 + struct.unpack_from("<H", data, at)[0] * (2 if flags & IS_UNICODE else 1)
    while at + 8 <= len(data):
        size, signature = struct.unpack_from("<II", data, at)
        if size < 8:
            break
        yield signature, data[at + 8:at + size]
        at += size


def stored_properties(block):
    """{(format id, property id): string} of the property store's string values."""
    found, at = {}, 0
    while at + 24 <= len(block):
        storage_size = struct.unpack_from("<I", block, at)[0]
        if storage_size == 0:
            break
        format_id = uuid.UUID(bytes_le=block[at + 8:at + 24])
        value_at, end = at + 24, at + storage_size
        while value_at + 4 <= end:
            value_size = struct.unpack_from("<I", block, value_at)[0]
            if value_size == 0:
                break
            identifier, kind = struct.unpack_from("<IxH", block, value_at + 4)
            if kind == VT_LPWSTR:
                length = struct.unpack_from("<I", block, value_at + 13)[0]
                text = block[value_at + 17:value_at + 17 + 2 * length].decode("utf-16-le")
                found[(format_id, identifier)] = text.rstrip("\0")
            value_at += value_size
        at = end
    return found


def app_user_model_id(path):
    """The shortcut's System.AppUserModel.ID; None when it has no property
    store at all, "" when its store has no such value."""
    with open(path, "rb") as file:
        data = file.read()
    stores = [contents for signature, contents in extra_blocks(data) if signature == PROPERTY_STORE_BLOCK]
    if not stores:
        return None
    return stored_properties(stores[0]).get((APP_USER_MODEL, 5), "")
