"""Checks the packages' tests share."""


def assert_documented(case, module, cls):
    """Every public name of `module` that can be called, and every public method and property
    of its class `cls`, carries a docstring."""
    for name in module.__all__:
        obj = getattr(module, name)
        if callable(obj):
            case.assertTrue(obj.__doc__, name)
    for name, member in vars(cls).items():
        if not name.startswith("_") and (callable(member) or isinstance(member, property)):
            case.assertTrue(member.__doc__, cls.__name__ + "." + name)
