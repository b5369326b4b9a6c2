// The component's library: its entry points come with the provider and its activation factory.
