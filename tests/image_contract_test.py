"""The image contract check finds each way an image can break the contract.

Each case changes a few bytes of a good image and names the problem that the
check must then report.
"""
import struct

import pytest

import image_contract


def header_offsets(data):
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    optional = pe + 24
    return pe, optional


def set_u16(data, at, value):
    struct.pack_into("<H", data, at, value)


def patch_subsystem(data):
    set_u16(data, header_offsets(data)[1] + 68, 3)


def patch_machine(data):
    set_u16(data, header_offsets(data)[0] + 4, 0x14C)


def clear_dll_flag(flag):
    def patch(data):
        at = header_offsets(data)[1] + 70
        set_u16(data, at, struct.unpack_from("<H", data, at)[0] & ~flag)
    return patch


def strip_relocations(data):
    at = header_offsets(data)[0] + 22
    set_u16(data, at, struct.unpack_from("<H", data, at)[0] | image_contract.RELOCS_STRIPPED)


def writable_text(data):
    pe, optional = header_offsets(data)
    table = optional + struct.unpack_from("<H", data, pe + 20)[0]
    while data[table:table + 5] != b".text":
        table += 40
    flags = struct.unpack_from("<I", data, table + 36)[0]
    struct.pack_into("<I", data, table + 36, flags | image_contract.MEM_WRITE)


def rename_import(data):
    at = data.index(b"SHELL32.dll\0")
    data[at:at + 12] = b"MSVCRT.dll\0\0"


def group_entry(data, index, field_offset):
    image = image_contract.Image(bytes(data))
    group = [leaf for leaf in image.resources() if leaf[0] == image_contract.RT_GROUP_ICON][0][3]
    return bytes(data).index(group) + 6 + 14 * index + field_offset


def icon_depth_24(data):
    set_u16(data, group_entry(data, 2, 6), 24)


def swap_icon_order(data):
    first, second = group_entry(data, 0, 12), group_entry(data, 1, 12)
    set_u16(data, first, 2)
    set_u16(data, second, 1)


@pytest.fixture(scope="module")
def good(launcher):
    with open(launcher, "rb") as file:
        return file.read()


def test_the_built_image_meets_the_contract(good):
    assert image_contract.problems(image_contract.Image(good)) == []


@pytest.mark.parametrize("patch, expected", [
    pytest.param(patch_subsystem, "subsystem is Windows CUI, not Windows GUI", id="console subsystem"),
    pytest.param(patch_machine, "machine is 0x14C, not x86-64", id="32-bit machine"),
    pytest.param(clear_dll_flag(image_contract.DYNAMIC_BASE), "lacks address space layout randomisation",
                 id="no dynamic base"),
    pytest.param(clear_dll_flag(image_contract.HIGH_ENTROPY_VA), "lacks high-entropy 64-bit addresses",
                 id="no high entropy"),
    pytest.param(clear_dll_flag(image_contract.NX_COMPAT), "lacks no-execute compatibility", id="no NX"),
    pytest.param(clear_dll_flag(image_contract.TERMINAL_SERVER_AWARE), "lacks terminal-server awareness",
                 id="no TS awareness"),
    pytest.param(strip_relocations, "has its base relocations stripped", id="relocations stripped"),
    pytest.param(writable_text, "section .text is both writable and executable", id="writable code"),
    pytest.param(rename_import, "imports from MSVCRT.dll beyond KERNEL32.dll and SHELL32.dll",
                 id="C runtime import: an import too many"),
    pytest.param(rename_import, "does not import from SHELL32.dll", id="C runtime import: SHELL32 missing"),
    pytest.param(icon_depth_24, "the group gives the 64-pixel icon 24 bits per pixel, not 32", id="24-bit icon"),
    pytest.param(swap_icon_order, "the group names icons [2, 1, 3, 4, 5, 6], not 1 to 6 in order",
                 id="icons out of order"),
])
def test_each_break_is_found(good, patch, expected):
    data = bytearray(good)
    patch(data)
    found = image_contract.problems(image_contract.Image(bytes(data)))
    assert any(expected in problem for problem in found), found


@pytest.fixture(scope="module")
def written_image(good, tmp_path_factory):
    """The launcher as a release writes it, from the built image."""
    from velmarode_launcher.launcher.resources import LauncherResources, write_launcher
    folder = tmp_path_factory.mktemp("written")
    source = str(folder / "launcher.exe")
    with open(source, "wb") as file:
        file.write(good)
    with open(write_launcher(source, str(folder / "MyApp.exe"), LauncherResources("MyApp", "1.0")), "rb") as file:
        return file.read()


def change_code(data):
    image = image_contract.Image(bytes(data))
    text = image.pe.sections[0]
    data[text.PointerToRawData + 16] ^= 0xFF


def change_relocations(data):
    image = image_contract.Image(bytes(data))
    relocations = image.pe.sections[-1]
    data[relocations.PointerToRawData + 8] ^= 0x01


def change_stack_size(data):
    image = image_contract.Image(bytes(data))
    struct.pack_into("<Q", data, image.pe.OPTIONAL_HEADER.get_field_absolute_offset("SizeOfStackReserve"), 0x345000)


def test_a_written_image_has_its_resources_and_the_built_image_s_code(good, written_image):
    image = image_contract.Image(written_image)
    assert image_contract.problems(image, written=True) == []
    assert image_contract.code_differences(image, image_contract.Image(good)) == []
    assert "has no version resource" in image_contract.problems(image_contract.Image(good), written=True)


@pytest.mark.parametrize("patch, expected", [
    pytest.param(change_code, "its section .text differs from the published image's", id="code"),
    pytest.param(change_relocations, "its base relocations differ from the published image's", id="relocations"),
    pytest.param(change_stack_size, "its headers differ from the published image's", id="a header field"),
])
def test_each_difference_beyond_the_resources_is_found(good, written_image, patch, expected):
    data = bytearray(written_image)
    patch(data)
    found = image_contract.code_differences(image_contract.Image(bytes(data)), image_contract.Image(good))
    assert any(expected in problem for problem in found), found
